// Convenience reads of accessibility attributes: absent whenever the read fails or the value
// has another type, so callers never see error codes.
#pragma once

#include "core/Geometry.h"
#include "platform/Accessibility.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::AX {

// Reads through the installed platform's accessibility interface (platform/Platform.h).
AXResult read(const AXElement& element, std::string_view attribute);

// The attribute's value when it is itself an element; otherwise null.
AXElement element(const AXElement& element, std::string_view attribute);

// Exactly one slot per name, in order; a slot is absent when that attribute could not be read or
// is the null object. One batch request, else (failed, or a wrong count) one read per name until
// one says the element is gone.
std::vector<std::optional<AXValue>> attributes(
    const AXElement& element, const std::vector<std::string>& names);

// attributes() of several elements: one batch request for all, else for each element whose
// answer failed or has a wrong count, that element's reads one per name as attributes() has them.
std::vector<std::vector<std::optional<AXValue>>> attributesOfEach(
    const std::vector<AXElement>& elements, const std::vector<std::string>& names);

// "AXSize" and "AXPosition", when they are a size and a point.
std::optional<Size> size(const AXElement& element);
std::optional<Point> position(const AXElement& element);

// The attribute as T (the program reads bool, std::string and std::vector<AXElement>); absent on
// a read error or when the value has another type.
template<typename T> std::optional<T> attribute(const AXElement& element, std::string_view name) {
    auto result = read(element, name);
    if (!result.isSuccess())
        return std::nullopt;
    if (auto* value = std::get_if<T>(&result.value))
        return std::move(*value);
    return std::nullopt;
}

} // namespace velmora::AX
