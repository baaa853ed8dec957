// The per-user defaults store of the X11 backend: an INI file in the XDG config directory.
#pragma once

#include "platform/Defaults.h"

#include <QSettings>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::x11 {

// Keeps each value under a group named after its type ([bool], [int], [double], [string],
// [list]), so that a value reads back with the type it was written with although the file itself
// is plain text. Thread-safe; every write reaches the file before setValue returns.
class X11DefaultsStore final : public DefaultsStore {
public:
    // The file of organisation and application "Velmora" in $XDG_CONFIG_HOME (else ~/.config).
    X11DefaultsStore();
    explicit X11DefaultsStore(const std::string& path);

    std::optional<DefaultsValue> value(std::string_view key) override;
    void setValue(std::string_view key, const DefaultsValue& value) override;
    void removeValue(std::string_view key) override;

    std::string path() const;

private:
    std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace velmora::x11
