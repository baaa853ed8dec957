// Fuzzes the reading of the switching bindings' state file: any text is either a state whose
// records every later read can take as they are, or refused; never an exception (which would end
// the application at each start, and its watchdog). What is accepted survives being written back.
#include "platform/BindingsStateFile.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    using BindingsStateFile::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<json> state = BindingsStateFile::parse(text);
    if (!state)
        return 0;
    if (BindingsStateFile::parse(state->dump(2)) != state)
        std::abort();
    (void)BindingsStateFile::isEmpty(*state);
    // The sections that hold lists of records, as the restores walk them.
    for (const char* section : {"gsettings", "xfconf", "kglobalaccel"})
        for (const std::int32_t hotKey : {1, 2, 6}) {
            (void)BindingsStateFile::hasRecords(*state, section, hotKey);
            BindingsStateFile::restoreRecords(*state, section, hotKey, [](const json&) { return false; });
        }
    return 0;
}
