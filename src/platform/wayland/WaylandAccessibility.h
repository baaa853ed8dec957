// The accessibility interface on Wayland: applications (processes) and their windows from the
// foreign-toplevel list, their attributes, the actions the compositor carries out, and
// notifications from the list's changes.
#pragma once

#include "platform/Accessibility.h"
#include "platform/Dispatch.h"
#include "platform/wayland/WaylandToplevels.h"

#include <memory>

namespace velmora::wayland {

// An application is its process; a window is Velmora's number for its toplevel.
struct WaylandElement final : AXElementHandle {
    enum class Kind { application, window, closeButton };
    WaylandElement(Kind k, std::int32_t p, std::uint32_t w)
        : kind(k)
        , pid(p)
        , window(w) { }
    Kind kind;
    std::int32_t pid;
    std::uint32_t window;
};

// Null when the element is not one of this backend's.
const WaylandElement* waylandElement(const AXElement& element);

class WaylandAccessibility final : public Accessibility {
public:
    // `compositorMinimizes` is false where the compositor ignores minimise requests (sway has no
    // minimised state): setting "AXMinimized" is then refused instead of pretending.
    // Notifications are delivered on `dispatch`'s main queue.
    WaylandAccessibility(
        std::shared_ptr<WaylandToplevels> toplevels, bool compositorMinimizes, Dispatch& dispatch);

    AXElement applicationElement(std::int32_t pid) override;
    std::optional<std::int32_t> pid(const AXElement& element) override;
    // Reads come from Velmora's own copy of the list (and one sway read), so no request can hang
    // on an application: there is nothing to time out.
    void setMessagingTimeout(const AXElement&, double) override { }
    AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) override;
    std::optional<std::vector<AXValue>> copyMultipleAttributeValues(
        const AXElement& element, const std::vector<std::string>& attributes) override;
    std::vector<std::optional<std::vector<AXValue>>> copyMultipleAttributeValuesOfElements(
        const std::vector<AXElement>& elements, const std::vector<std::string>& attributes) override;
    AXResult isAttributeSettable(const AXElement& element, std::string_view attribute) override;
    AXError setAttributeValue(
        const AXElement& element, std::string_view attribute, const AXValue& value) override;
    AXError performAction(const AXElement& element, std::string_view action) override;
    std::shared_ptr<AXObserver> createObserver(std::int32_t pid, AXNotificationCallback callback) override;

private:
    std::shared_ptr<WaylandToplevels> m_toplevels;
    bool m_compositorMinimizes;
    Dispatch& m_dispatch;
};

} // namespace velmora::wayland
