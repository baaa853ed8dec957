// Takes Openbox key bindings out of a configuration file's text and puts them back.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::x11::OpenboxKeybinds {

struct Removal {
    std::string text; // the configuration without them
    std::vector<std::string> keybinds; // each as it stood, with its line's indentation and end
};

// Takes out the keybinds of <keyboard> one of whose own actions (not those of a nested chain
// or of a final action) is named like one of `actions`, without regard to case as Openbox reads
// them. Everything else, comments and formatting included, stays as it was. Text that is not
// well-formed, or not UTF-8, comes back unchanged with nothing taken out.
Removal remove(std::string_view configuration, std::span<const std::string> actions);

// Puts keybinds back at the end of <keyboard>; absent when the text is not well-formed UTF-8 or
// has no such element.
std::optional<std::string> reinsert(std::string_view configuration, std::span<const std::string> keybinds);

} // namespace velmora::x11::OpenboxKeybinds
