// Fuzzes the settings import: any file is refused with a reason or decoded, and a decoded file,
// once imported, exports again and imports to the same settings.
#include "app/settings/Preferences.h"
#include "core/SettingsFile.h"
#include "platform/MemoryDefaultsStore.h"

#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Most inputs are refused here; only the ones that decode are worth a store of their own.
    if (std::holds_alternative<SettingsFile::ReadError>(
            SettingsFile::decode(text, Preferences::fileSchema())))
        return 0;
    Preferences preferences(std::make_shared<MemoryDefaultsStore>(), {"en"});
    if (preferences.importData(text))
        std::abort();
    const std::optional<std::string> exported = preferences.exportData();
    if (!exported)
        std::abort();
    Preferences again(std::make_shared<MemoryDefaultsStore>(), {"en"});
    if (again.importData(*exported) || again.exportData() != exported)
        std::abort();
    return 0;
}
