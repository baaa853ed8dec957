// Convenience reads of accessibility attributes through the installed platform.
#include "app/windows/AXHelpers.h"

#include "platform/Platform.h"

namespace velmora::AX {

namespace {

// The null object and error values carry nothing a caller can use.
std::optional<AXValue> usable(AXValue value) {
    // Only the null object and error values are turned away; false and an empty string are real
    // answers and keep their slot.
    if (std::holds_alternative<std::monostate>(value) || std::holds_alternative<AXError>(value))
        return std::nullopt;
    return value;
}

// One read per name, for a backend whose batch read failed. An element that is gone fails every
// read alike: the first such failure ends the reading, as a window that vanished during a scan
// would otherwise cost a request per name.
std::vector<std::optional<AXValue>> readOneByOne(
    Accessibility& accessibility, const AXElement& element, const std::vector<std::string>& names) {
    std::vector<std::optional<AXValue>> slots;
    slots.reserve(names.size());
    for (const auto& name : names) {
        auto result = accessibility.copyAttributeValue(element, name);
        // Only this error ends the loop. A read that fails for another reason leaves its own slot
        // absent and the next name is still tried.
        if (result.error == AXError::invalidUIElement)
            break;
        slots.push_back(result.isSuccess() ? usable(std::move(result.value)) : std::nullopt);
    }
    // Fills what an early break left out with absent slots, so callers can index by name position.
    // With six names and an element gone at the third read, two slots come from reads and the last
    // four are absent.
    slots.resize(names.size());
    return slots;
}

} // namespace

AXResult read(const AXElement& element, std::string_view attribute) {
    const auto& accessibility = Platform::current().accessibility;
    if (!accessibility || !element)
        return {};
    return accessibility->copyAttributeValue(element, attribute);
}

AXElement element(const AXElement& element, std::string_view attribute) {
    // The parameter `attribute` hides the function template of that name, hence the AX::
    // qualification.
    return AX::attribute<AXElement>(element, attribute).value_or(AXElement {});
}

std::vector<std::optional<AXValue>> attributes(
    const AXElement& element, const std::vector<std::string>& names) {
    std::vector<std::optional<AXValue>> slots;
    slots.reserve(names.size());
    const auto& accessibility = Platform::current().accessibility;
    if (!accessibility || !element) {
        slots.resize(names.size());
        return slots;
    }
    // Values are matched to names by position alone, so a batch of another length cannot be
    // assigned to names and is dropped as a whole.
    if (auto batch = accessibility->copyMultipleAttributeValues(element, names);
        batch && batch->size() == names.size()) {
        for (auto& value : *batch)
            slots.push_back(usable(std::move(value)));
        return slots;
    }
    return readOneByOne(*accessibility, element, names);
}

std::vector<std::vector<std::optional<AXValue>>> attributesOfEach(
    const std::vector<AXElement>& elements, const std::vector<std::string>& names) {
    std::vector<std::vector<std::optional<AXValue>>> slotsOfEach;
    slotsOfEach.reserve(elements.size());
    const auto& accessibility = Platform::current().accessibility;
    // Without an interface attributes() gives each element its row of absent slots; without
    // elements the loop does not run and the result is empty.
    if (!accessibility || elements.empty()) {
        for (const AXElement& element : elements)
            slotsOfEach.push_back(attributes(element, names));
        return slotsOfEach;
    }
    auto batches = accessibility->copyMultipleAttributeValuesOfElements(elements, names);
    // Makes every index below valid: an element the answer did not reach gets an empty batch and
    // is then read one name at a time.
    batches.resize(elements.size());
    for (std::size_t index = 0; index < elements.size(); ++index) {
        auto& batch = batches[index];
        if (!elements[index]) {
            // A null element keeps its place with a row of absent slots, so that row i still
            // belongs to element i.
            slotsOfEach.emplace_back(names.size());
            continue;
        }
        if (!batch || batch->size() != names.size()) {
            slotsOfEach.push_back(readOneByOne(*accessibility, elements[index], names));
            continue;
        }
        std::vector<std::optional<AXValue>> slots;
        slots.reserve(names.size());
        for (auto& value : *batch)
            slots.push_back(usable(std::move(value)));
        slotsOfEach.push_back(std::move(slots));
    }
    return slotsOfEach;
}

std::optional<Size> size(const AXElement& element) {
    // The value must be held as exactly a Size; nothing is converted from another type.
    return attribute<Size>(element, "AXSize");
}

std::optional<Point> position(const AXElement& element) {
    return attribute<Point>(element, "AXPosition");
}

} // namespace velmora::AX
