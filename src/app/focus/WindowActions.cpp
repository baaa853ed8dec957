// Window actions: one accessibility request each, on the serial actions queue.
#include "app/focus/WindowActions.h"

#include "app/log/Log.h"
#include "app/windows/AXHelpers.h"
#include "core/ApplicationIdentity.h"
#include "platform/Platform.h"
namespace velmora {

namespace {

// A busy application holds the queue this long at most per request.
constexpr double requestTimeout = 1.0;

// The limit is set on one element at a time, so it has to be repeated for each element that a
// request is sent to. Without an accessibility service nothing happens.
void setTimeout(const AXElement& element) {
    if (const auto& accessibility = Platform::current().accessibility)
        accessibility->setMessagingTimeout(element, requestTimeout);
}

} // namespace

std::shared_ptr<WindowActions> WindowActions::shared(Dispatch& dispatch) {
    // The static is initialised once, so a later call gets the same instance and its dispatch
    // argument is ignored.
    static const std::shared_ptr<WindowActions> actions = create(dispatch, applicationBundleIdentifier);
    return actions;
}

std::shared_ptr<WindowActions> WindowActions::create(
    Dispatch& dispatch, const std::string& bundleIdentifier) {
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    return std::shared_ptr<WindowActions>(new WindowActions(
        dispatch.makeSerialQueue(bundleIdentifier + ".actions", QueuePriority::userInteractive)));
}

WindowActions::WindowActions(std::shared_ptr<Queue> queue)
    : m_queue(std::move(queue)) {
}

void WindowActions::close(const WindowEntry& entry) {
    if (entry.snapshot.isWindowless)
        return;
    // The job holds its own copy of the entry and no pointer to this object, so the caller's entry
    // may go away before the job runs.
    m_queue->async([entry] {
        setTimeout(entry.element);
        const AXElement button = AX::element(entry.element, "AXCloseButton");
        Log::debug([&] {
            return "close #" + std::to_string(entry.snapshot.id) + (button ? "" : ": no close button");
        });
        if (!button)
            return;
        // The button is an element of its own: without a timeout of its own the press could wait
        // for the platform's default.
        setTimeout(button);
        if (const auto& accessibility = Platform::current().accessibility)
            accessibility->performAction(button, "AXPress");
    });
}

void WindowActions::toggleMinimized(const WindowEntry& entry) {
    toggle(entry, "AXMinimized");
}

void WindowActions::toggleFullscreen(const WindowEntry& entry) {
    toggle(entry, "AXFullScreen");
}

// Reads the attribute and writes its opposite in one job. As the queue is serial, a second toggle
// reads only after the first one's write has returned. The view is captured without its
// characters, so callers must pass text that outlives the job, as the literals above do.
void WindowActions::toggle(const WindowEntry& entry, std::string_view attribute) {
    if (entry.snapshot.isWindowless)
        return;
    m_queue->async([entry, attribute] {
        const auto& accessibility = Platform::current().accessibility;
        if (!accessibility)
            return;
        setTimeout(entry.element);
        // An unreadable state becomes false here, so the write below then asks for true.
        const bool isOn = AX::attribute<bool>(entry.element, attribute).value_or(false);
        Log::debug([&] {
            return "toggle " + std::string(attribute) + " #" + std::to_string(entry.snapshot.id) + " to "
                + (isOn ? "false" : "true");
        });
        accessibility->setAttributeValue(entry.element, attribute, !isOn);
    });
}

} // namespace velmora
