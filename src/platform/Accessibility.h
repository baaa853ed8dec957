// The accessibility interface of other applications: elements, attribute reads and writes,
// actions, messaging timeouts, observers and their notifications.
#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// Error codes of accessibility requests; the values are the platform's, so log lines print
// them as the same signed numbers everywhere.
enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202, // the element is gone (window closed, application quit)
    invalidUIElementObserver = -25203,
    cannotComplete = -25204, // the application did not answer in time: busy
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211, // this process is not trusted for accessibility
    noValue = -25212,
};

// What a backend keeps for one element; only the backend that made it looks inside.
class AXElementHandle {
public:
    virtual ~AXElementHandle() = default;
};

// A reference to an accessibility element, null when default-constructed. Copies refer to the
// same element object and share its messaging timeout.
class AXElement {
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<AXElementHandle> handle)
        : m_handle(std::move(handle)) { }

    bool isNull() const { return !m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    AXElementHandle* handle() const { return m_handle.get(); }

    // The same reference (copies of one another); two references to one element may differ.
    friend bool operator==(const AXElement&, const AXElement&) = default;

private:
    std::shared_ptr<AXElementHandle> m_handle;
};

// The location of a file, as "AXURL" gives it: a path, told apart from plain text.
struct AXUrl {
    std::string path;
    friend bool operator==(const AXUrl&, const AXUrl&) = default;
};

// An attribute value. `std::monostate` is the null object; an `AXError` stands in a batch read
// for an attribute that could not be read.
using AXValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, Point, Size, Rect,
    AXUrl, AXElement, std::vector<AXElement>, AXError>;

struct AXResult {
    AXError error = AXError::failure;
    AXValue value; // meaningful only when `error` is success

    bool isSuccess() const { return error == AXError::success; }
};

// Called on the main thread with the element the notification is about and its name.
using AXNotificationCallback = std::function<void(const AXElement& element, const std::string& notification)>;

// Notifications of one application. Delivery starts with schedule(); whoever schedules an
// observer unschedules it when it stops.
class AXObserver {
public:
    virtual ~AXObserver() = default;

    // An error when the element does not support the notification, is gone, or the
    // application does not answer.
    virtual AXError addNotification(const AXElement& element, std::string_view notification) = 0;
    // notificationNotRegistered when it was not added.
    virtual AXError removeNotification(const AXElement& element, std::string_view notification) = 0;
    virtual void schedule() = 0;
    virtual void unschedule() = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The element of the application with this process id, without checking that it runs;
    // null when the backend cannot make elements at all.
    virtual AXElement applicationElement(std::int32_t pid) = 0;
    // The process the element belongs to; absent for a null element or when unknown.
    virtual std::optional<std::int32_t> pid(const AXElement& element) = 0;
    // Bounds every later request through this element (and its copies); ignored for null.
    virtual void setMessagingTimeout(const AXElement& element, double seconds) = 0;

    // One attribute; the value is the null object unless the error is success.
    virtual AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) = 0;
    // Several attributes in one request: one value per name, in order, an AXError value for each
    // that could not be read; absent when the request as a whole failed or is not implemented.
    virtual std::optional<std::vector<AXValue>> copyMultipleAttributeValues(
        const AXElement& element, const std::vector<std::string>& attributes)
        = 0;
    // copyMultipleAttributeValues of several elements, one slot per element in order. A backend
    // that can read many elements together overrides it; by default the elements are asked one
    // after the other.
    virtual std::vector<std::optional<std::vector<AXValue>>> copyMultipleAttributeValuesOfElements(
        const std::vector<AXElement>& elements, const std::vector<std::string>& attributes) {
        std::vector<std::optional<std::vector<AXValue>>> values;
        values.reserve(elements.size());
        for (const AXElement& element : elements)
            values.push_back(copyMultipleAttributeValues(element, attributes));
        return values;
    }
    // Whether the attribute can be written, as a bool value when the error is success. A window's
    // "AXMinimized" is not where the desktop does not minimise windows.
    virtual AXResult isAttributeSettable(const AXElement& element, std::string_view attribute) = 0;
    // The error of the write; success when the application accepted the value.
    virtual AXError setAttributeValue(
        const AXElement& element, std::string_view attribute, const AXValue& value)
        = 0;
    // The error of the action ("AXRaise", "AXPress"); success when the application accepted it.
    virtual AXError performAction(const AXElement& element, std::string_view action) = 0;

    // An unscheduled observer of the process; null when one cannot be made.
    virtual std::shared_ptr<AXObserver> createObserver(std::int32_t pid, AXNotificationCallback callback) = 0;
};

} // namespace velmora
