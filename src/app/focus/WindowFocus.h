// Brings the chosen window to the front with keyboard focus, then checks the outcome a few times
// and repairs what it finds.
#pragma once

#include "app/windows/WindowEntry.h"
#include "core/CoverCheck.h"
#include "platform/Dispatch.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class WindowStore;

// A focus request is a short job on the focus queue: un-hide, un-minimise, bring the application
// forward, raise, then check at each checkpoint. Every request and every cancel moves the
// generation on, and a job whose generation is no longer the latest stops silently at its next
// step. focus() and cancelPending() are called on the main thread; the rest runs on the queue.
class WindowFocus : public std::enable_shared_from_this<WindowFocus> {
public:
    // Seconds after the end of the first raise at which the outcome is checked.
    static constexpr std::array<double, 4> checkpoints {0.15, 0.4, 0.8, 1.3};

    // The application's one instance, made by the first call with that call's arguments (the
    // dispatch must outlive it); later calls return it.
    static std::shared_ptr<WindowFocus> shared(Dispatch& dispatch, std::shared_ptr<WindowStore> store);
    // An instance whose queue is labelled with the bundle identifier and ".focus".
    static std::shared_ptr<WindowFocus> create(
        Dispatch& dispatch, std::shared_ptr<WindowStore> store, const std::string& bundleIdentifier);

    // Starts focusing the entry and returns at once. `origin` is the application that was
    // frontmost before the switcher made itself active, when the caller knows it. With
    // `isActivated` the window's activation has been asked for already (a window shown on the
    // current desktop): the job only checks, and repairs what the checks find.
    void focus(const WindowEntry& entry, const std::shared_ptr<RunningApplication>& origin,
        bool isActivated = false);
    // Every job in flight stops at its next step.
    void cancelPending();

private:
    struct Request {
        std::uint64_t generation = 0;
        std::uint32_t id = 0;
        std::int32_t pid = 0;
        std::shared_ptr<RunningApplication> app;
        std::optional<std::int32_t> originPID;
        std::string label;
        AXElement element;
        bool hasRepeatedSwitch = false;
        bool isActivated = false;
    };
    using RequestPtr = std::shared_ptr<Request>;

    WindowFocus(Dispatch& dispatch, std::shared_ptr<WindowStore> store, const std::string& bundleIdentifier);

    std::uint64_t nextGeneration();
    bool isCurrent(const Request& request);

    void focusWindowless(const WindowEntry& entry);
    void reopen(const std::shared_ptr<RunningApplication>& app, const std::string& bundleLocation);

    void start(const RequestPtr& request);
    void bringForward(Request& request);
    void raise(Request& request);
    void scheduleCheck(const RequestPtr& request, std::size_t checkpoint, TimePoint since);
    void check(const RequestPtr& request, std::size_t checkpoint, TimePoint since);

    std::optional<std::int32_t> frontmostPID();
    static std::optional<std::uint32_t> focusedWindow(std::int32_t pid);
    static AXElement liveElement(std::int32_t pid, std::uint32_t window);
    static std::vector<ScreenSurface> onScreenSurfaces();

    Dispatch& m_dispatch;
    const std::shared_ptr<WindowStore> m_store;
    const std::shared_ptr<Queue> m_queue;
    // Guards m_latest and nothing else; never held across a platform call.
    std::mutex m_lock;
    std::uint64_t m_latest = 0;
};

} // namespace velmora
