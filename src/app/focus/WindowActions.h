// Close, minimise or restore, and full screen of one window, sent to its application in call order
// on a serial queue so the switcher never waits for a busy application.
#pragma once

#include "app/windows/WindowEntry.h"
#include "platform/Dispatch.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// Each operation is called on the main thread, returns at once and does nothing for a windowless
// entry. The outcome is not examined: the window store hears of the change through its
// notifications.
class WindowActions {
public:
    // The application's one instance, made by the first call (the dispatch must outlive it).
    static std::shared_ptr<WindowActions> shared(Dispatch& dispatch);
    // An instance whose queue is labelled with the bundle identifier and ".actions".
    static std::shared_ptr<WindowActions> create(Dispatch& dispatch, const std::string& bundleIdentifier);

    // Presses the window's close button, if it has one (a polite close).
    void close(const WindowEntry& entry);
    // Flips "AXMinimized"; a state that cannot be read counts as not minimised.
    void toggleMinimized(const WindowEntry& entry);
    // Flips "AXFullScreen"; a state that cannot be read counts as not full screen.
    void toggleFullscreen(const WindowEntry& entry);

private:
    explicit WindowActions(std::shared_ptr<Queue> queue);
    void toggle(const WindowEntry& entry, std::string_view attribute);

    const std::shared_ptr<Queue> m_queue;
};

} // namespace velmora
