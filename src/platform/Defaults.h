// The per-user defaults store: values that outlive the process, by key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    // Absent when the key was never written (or was removed) or the store cannot be read.
    virtual std::optional<DefaultsValue> value(std::string_view key) = 0;
    // Read back by the next read in this run and in later runs; a failed write is dropped.
    virtual void setValue(std::string_view key, const DefaultsValue& value) = 0;
    virtual void removeValue(std::string_view key) = 0;
};

} // namespace velmora
