// A defaults store kept in memory: values last for this run only. Stands in where the platform
// has no store, and in tests.
#pragma once

#include "platform/Defaults.h"

#include <map>
#include <string>

namespace velmora {

// Not thread-safe: used from the main thread only, like the platform's store.
class MemoryDefaultsStore final : public DefaultsStore {
public:
    std::optional<DefaultsValue> value(std::string_view key) override;
    void setValue(std::string_view key, const DefaultsValue& value) override;
    void removeValue(std::string_view key) override;

    const std::map<std::string, DefaultsValue, std::less<>>& values() const { return m_values; }

private:
    std::map<std::string, DefaultsValue, std::less<>> m_values;
};

} // namespace velmora
