// A defaults store kept in memory.
#include "platform/MemoryDefaultsStore.h"

namespace velmora {

std::optional<DefaultsValue> MemoryDefaultsStore::value(std::string_view key) {
    const auto found = m_values.find(key);
    // The caller gets a copy, not a reference into the map.
    return found == m_values.end() ? std::nullopt : std::optional(found->second);
}

void MemoryDefaultsStore::setValue(std::string_view key, const DefaultsValue& value) {
    m_values.insert_or_assign(std::string(key), value);
}

void MemoryDefaultsStore::removeValue(std::string_view key) {
    // Looks the key up through the transparent comparator and erases by iterator, so no
    // std::string is built; an absent key changes nothing.
    if (const auto found = m_values.find(key); found != m_values.end())
        m_values.erase(found);
}

} // namespace velmora
