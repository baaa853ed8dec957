// The user's own sway key bindings on the switching keys: parsing, takeover and restore.
#include "platform/wayland/SwayBindings.h"

#include "platform/BindingsStateFile.h"
#include "platform/XkbKeyCodes.h"
#include "platform/wayland/SwayIpc.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>

namespace velmora::wayland {

namespace {

using BindingsStateFile::json;
// disable(), restore() and the lookups work on the first section, while recordOwn() and
// removeRecordedOwn() use the second, so replacing the list of own bindings leaves the records of
// the user's bindings in place.
constexpr const char* section = "sway";
constexpr const char* ownSection = "swayOwn";

// Returns a view into the same characters, so the text passed in must outlive the result. The
// carriage return is included for configurations with CRLF line ends; a newline is not, since
// logicalLines() has already split at those.
std::string_view trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowercase(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII.
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The first word, and the rest after the blanks that follow it.
std::pair<std::string_view, std::string_view> firstWord(std::string_view text) {
    text = trim(text);
    const std::size_t end = text.find_first_of(" \t");
    if (end == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, end), trim(text.substr(end))};
}

// Sway's logical lines: comments dropped, a line ending in a backslash continued on the next.
std::vector<std::string> logicalLines(std::string_view config) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t start = 0;
    // The comparison includes the size itself, so a text that ends in a newline yields one last
    // empty line. parseSwayBindings() skips empty lines.
    while (start <= config.size()) {
        // find() gives npos on a last line without a newline; std::min turns that into the end of
        // the text.
        const std::size_t end = std::min(config.find('\n', start), config.size());
        std::string_view line = config.substr(start, end - start);
        start = end + 1;
        const std::string_view trimmed = trim(line);
        // A "#" starts a comment only where a logical line starts. After a continued line
        // `current` is not empty, and the "#" line is joined to it like any other text.
        if (current.empty() && trimmed.starts_with('#'))
            continue;
        if (trimmed.ends_with('\\')) {
            // The backslash gives way to one blank, which keeps words apart: "bindsym Mod1+Tab \"
            // followed by "exec foo" still reads as a combination and a command.
            current.append(trimmed.substr(0, trimmed.size() - 1));
            current.push_back(' ');
            continue;
        }
        current.append(trimmed);
        lines.push_back(std::move(current));
        current.clear();
        if (end == config.size())
            break;
    }
    return lines;
}

// `$name` replaced by its value, longest names first, as sway does.
using Variables = std::vector<std::pair<std::string, std::string>>;

// Takes the first name in `variables` that matches at each "$", so the result depends on the list
// being ordered longest first. An inserted value is not scanned again; values were expanded when
// they were set. A "$" that starts no known name is copied as it is.
std::string expand(std::string_view text, const Variables& variables) {
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        bool isReplaced = false;
        if (text[i] == '$') {
            for (const auto& [name, value] : variables) {
                if (text.substr(i).starts_with(name)) {
                    result += value;
                    // Names hold at least two characters, a rule kept where `set` is read, so this
                    // step moves forward each time.
                    i += name.size();
                    isReplaced = true;
                    break;
                }
            }
        }
        if (!isReplaced)
            result.push_back(text[i++]);
    }
    return result;
}

// Options, combination and command of a binding after `bindsym` or `bindcode` (or inside its
// block, after the block's options).
std::optional<SwayBinding> readBinding(
    std::string_view rest, std::vector<std::string> flags, bool isKeyCode) {
    // Options given on the line are added after those passed in, so a line inside a block carries
    // the block's options first and then its own.
    auto [word, remainder] = firstWord(rest);
    while (word.starts_with("--")) {
        flags.emplace_back(word);
        std::tie(word, remainder) = firstWord(remainder);
    }
    // A combination without a command binds nothing, and neither does a line of options alone.
    if (word.empty() || remainder.empty())
        return std::nullopt;
    return SwayBinding {std::move(flags), std::string(word), std::string(remainder), isKeyCode};
}

// Both spellings of a modifier map to one value, so "Alt+Tab" and "Mod1+Tab" compare equal once
// split. Names not listed here make the whole combination unreadable to splitCombination().
std::optional<KeyModifiers> modifierNamed(std::string_view name) {
    const std::string lower = lowercase(name);
    if (lower == "mod1" || lower == "alt")
        return KeyModifiers::option;
    if (lower == "mod4" || lower == "super")
        return KeyModifiers::command;
    if (lower == "shift")
        return KeyModifiers::shift;
    if (lower == "control" || lower == "ctrl")
        return KeyModifiers::control;
    return std::nullopt;
}

// The modifiers before the last "+", and the key after it; absent when one of them is no modifier
// or no key follows.
std::optional<std::pair<KeyModifiers, std::string_view>> splitCombination(std::string_view combination) {
    // Cuts one modifier off the front per round. "Mod1+Shift+Tab" gives Mod1, then Shift, and
    // leaves "Tab" with no "+" in it, which ends the loop. The modifiers are gathered as a set, so
    // their order in the text does not matter.
    KeyModifiers named;
    std::string_view rest = combination;
    while (true) {
        const std::size_t plus = rest.find('+');
        // A key named "plus" is written as such; a trailing "+" names none.
        if (plus == std::string_view::npos)
            break;
        const std::optional<KeyModifiers> modifier = modifierNamed(rest.substr(0, plus));
        if (!modifier)
            return std::nullopt;
        named.insert(*modifier);
        rest.remove_prefix(plus + 1);
    }
    if (rest.empty())
        return std::nullopt;
    // The key is a view into `combination` and is valid only as long as the caller's text.
    return std::pair {named, rest};
}

// One argument of a command sent over IPC, quoted so that sway reads back exactly `text`: sway
// splits a command list at `;` and `,` and arguments at blanks outside quotes, then drops the
// quotes of an argument that begins with one. A quote character is kept by quoting it with the
// other kind, so the text is cut into runs each free of one kind; a backslash escapes the next
// character and is kept, quote or not.
std::string swayArgument(std::string_view text) {
    // Text with none of these characters goes out bare. Empty text must not take this path, as a
    // bare empty argument would vanish from the command.
    if (!text.empty() && text.find_first_of(" \t;,'\"\\[]") == std::string_view::npos)
        return std::string(text);
    std::string result;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool isQuote = c == '"' || c == '\'';
        // Opens the first run, or closes the current one when the next character is its own quote,
        // and starts a run with the other kind. For example a"b becomes "a"'"b': the run holding a
        // ends at the quote, and a single-quoted run carries the quote and b.
        if (quote == 0 || (isQuote && c == quote)) {
            if (quote != 0)
                result.push_back(quote);
            quote = c == '"' ? '\'' : '"';
            result.push_back(quote);
        }
        result.push_back(c);
        // The character after a backslash is copied along with it, so an escaped quote does not
        // end the run.
        if (c == '\\' && i + 1 < text.size())
            result.push_back(text[++i]);
    }
    // No run was opened, which happens only for empty text; it is sent as a pair of quotes.
    if (quote == 0)
        return "\"\"";
    result.push_back(quote);
    return result;
}

// Builds the line for both directions: without a command it fits the unbind verbs, with one the
// bind verbs. The command is quoted as a single argument, so "exec a; exec b" stays one binding's
// command and is not split by sway into two IPC commands.
std::string bindingCommand(std::string_view verb, const std::vector<std::string>& flags,
    const std::string& combination, const std::optional<std::string>& command = std::nullopt) {
    std::string text(verb);
    for (const std::string& flag : flags)
        text += " " + swayArgument(flag);
    text += " " + swayArgument(combination);
    if (command)
        text += " " + swayArgument(*command);
    return text;
}

// Records written before `bindcode` lines were read have no "bind": they are `bindsym` ones.
bool isKeyCodeRecord(const json& record) {
    const auto bind = record.find("bind");
    return bind != record.end() && bind->is_string() && bind->get<std::string>() == "bindcode";
}

} // namespace

// Makes one pass over the logical lines with two pieces of state: the variables set so far and the
// stack of open blocks. Since variables are looked up as of each line, a `set` further down does
// not affect bindings above it. Duplicates are all returned, in order; callers decide which
// counts.
std::vector<SwayBinding> parseSwayBindings(std::string_view config) {
    std::vector<SwayBinding> bindings;
    // Longest name first, as sway keeps them.
    Variables variables;
    // The open blocks: a mode (whose bindings act elsewhere), a bindsym or bindcode block with
    // its options, or any other.
    struct Block {
        enum class Kind { mode, bindsym, bindcode, other } kind;
        std::vector<std::string> flags;
    };
    std::vector<Block> blocks;
    // Looks through the whole stack, not just the innermost block, so a bindsym block nested in a
    // mode is left out too.
    const auto inMode = [&] {
        return std::any_of(
            blocks.begin(), blocks.end(), [](const Block& block) { return block.kind == Block::Kind::mode; });
    };
    for (const std::string& rawLine : logicalLines(config)) {
        std::string_view line = trim(rawLine);
        if (line.empty())
            continue;
        // A closing brace with no open block is ignored.
        if (line == "}") {
            if (!blocks.empty())
                blocks.pop_back();
            continue;
        }
        // A variable's name is not expanded where it is set; its value is.
        if (const auto [keyword, rest] = firstWord(line); keyword == "set") {
            const auto [name, value] = firstWord(rest);
            // A lone "$" is refused as a name because it would match the start of every other
            // variable.
            if (!name.starts_with('$') || name.size() < 2)
                continue;
            std::string expandedValue = expand(value, variables);
            std::erase_if(variables, [&](const auto& variable) { return variable.first == name; });
            // Inserting before the first shorter name keeps the list ordered longest first. With
            // $mod and $mode both set, $mode is tried first; otherwise "$mode" would read as the
            // value of $mod followed by "e". The old entry was erased above, so a name appears
            // once.
            const auto place = std::find_if(variables.begin(), variables.end(),
                [&](const auto& variable) { return variable.first.size() < name.size(); });
            variables.insert(place, {std::string(name), std::move(expandedValue)});
            continue;
        }
        // Keywords are read after expansion, so block openers and bindings can themselves contain
        // variables. `keyword` and `rest` are views into this string.
        const std::string expanded = expand(line, variables);
        const auto [keyword, rest] = firstWord(expanded);
        const bool opensBlock = trim(rest).ends_with('{');
        if (!blocks.empty()
            && (blocks.back().kind == Block::Kind::bindsym || blocks.back().kind == Block::Kind::bindcode)) {
            // Inside such a block the line has no `bindsym` keyword: the whole of it is options,
            // combination and command. For this reason the check comes before the keyword is
            // looked at.
            if (!inMode())
                if (std::optional<SwayBinding> binding
                    = readBinding(expanded, blocks.back().flags, blocks.back().kind == Block::Kind::bindcode))
                    bindings.push_back(std::move(*binding));
            continue;
        }
        // Each opened block is pushed, also kinds that do not matter here, so that its closing
        // brace pops its own entry and not that of an enclosing mode.
        if (opensBlock) {
            std::string_view options = trim(rest);
            options.remove_suffix(1);
            Block block {Block::Kind::other, {}};
            if (keyword == "mode")
                block.kind = Block::Kind::mode;
            else if (keyword == "bindsym" || keyword == "bindcode") {
                block.kind = keyword == "bindsym" ? Block::Kind::bindsym : Block::Kind::bindcode;
                // Words between the keyword and the brace become the options of each binding in
                // the block: "bindsym --release {" gives "--release".
                for (auto [word, remainder] = firstWord(options); !word.empty();
                     std::tie(word, remainder) = firstWord(remainder))
                    block.flags.emplace_back(word);
            }
            blocks.push_back(std::move(block));
            continue;
        }
        if ((keyword == "bindsym" || keyword == "bindcode") && !inMode())
            if (std::optional<SwayBinding> binding = readBinding(rest, {}, keyword == "bindcode"))
                bindings.push_back(std::move(*binding));
    }
    return bindings;
}

// A combination that splitCombination() cannot read matches nothing. The modifiers must be equal,
// not merely included: Mod1+Shift+Tab is not a match for Alt and Tab.
bool isCombination(std::string_view combination, KeyModifiers modifiers, std::string_view keysymName) {
    const auto parts = splitCombination(combination);
    return parts && parts->first == modifiers && lowercase(parts->second) == lowercase(keysymName);
}

bool isKeyCodeCombination(std::string_view combination, KeyModifiers modifiers, std::uint8_t xkbKeyCode) {
    const auto parts = splitCombination(combination);
    if (!parts || parts->first != modifiers)
        return false;
    // Decimal, as sway reads it; a mouse button's name is no key.
    const std::string_view key = parts->second;
    // The whole key must be digits: "23" gives 23, while in "23x" parsing stops before the end and
    // the combination is refused. The code is held in an unsigned, so 279 is compared as 279 and
    // not cut down to 23.
    unsigned code = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), code);
    return error == std::errc() && end == key.data() + key.size() && code == xkbKeyCode;
}

// A `bindsym` line is compared by name only and a `bindcode` line by code only; the two are never
// matched against each other.
bool isBindingOn(const SwayBinding& binding, KeyModifiers modifiers, std::string_view keysymName,
    std::optional<std::uint8_t> xkbKeyCode) {
    if (binding.isKeyCode)
        return xkbKeyCode && isKeyCodeCombination(binding.combination, modifiers, *xkbKeyCode);
    return isCombination(binding.combination, modifiers, keysymName);
}

// Writes the names that modifierNamed() reads back, so isCombination() holds for the result with
// the same modifiers and key. Alt with Shift and Tab gives "Mod1+Shift+Tab".
std::string swayCombination(KeyModifiers modifiers, std::string_view keysymName) {
    std::string combination;
    if (modifiers.contains(KeyModifiers::command))
        combination += "Mod4+";
    if (modifiers.contains(KeyModifiers::control))
        combination += "Control+";
    if (modifiers.contains(KeyModifiers::option))
        combination += "Mod1+";
    if (modifiers.contains(KeyModifiers::shift))
        combination += "Shift+";
    return combination + std::string(keysymName);
}

std::optional<SwayBindings::Chord> SwayBindings::hotKeyChord(std::int32_t hotKey) {
    switch (hotKey) {
    case 1:
        return Chord {KeyModifiers::option, "Tab", KeyCode::tab};
    case 2:
        return Chord {KeyModifiers::option | KeyModifiers::shift, "Tab", KeyCode::tab};
    case 6:
        return Chord {KeyModifiers::option, "grave", KeyCode::keyAboveTab};
    default:
        return std::nullopt;
    }
}

std::int32_t SwayBindings::disable(std::int32_t hotKey) const {
    const std::optional<Chord> chord = hotKeyChord(hotKey);
    if (!chord)
        return -1;
    // Held to the end of the function, so reading the state, recording and unbinding form one step
    // towards other holders of the lock file.
    const BindingsStateFile::Lock lock(lockFile());
    json state = BindingsStateFile::read(stateFile);
    // Already off: the records hold the user's bindings, and the configuration may not any more.
    if (BindingsStateFile::hasRecords(state, section, hotKey))
        return 0;
    const std::optional<std::string> config = readConfig();
    // Without the configuration there is no telling what to give back later, so the takeover fails
    // before anything is recorded or unbound.
    if (!config)
        return -1;
    // The last binding of a combination with the same options is the one sway keeps; its key
    // code bindings are apart from its keysym ones.
    const std::optional<std::uint8_t> xkbKeyCode = XkbKeyCodes::xKeyCode(chord->keyCode);
    // Keyed by kind and sorted options, so a later binding overwrites an earlier one with the same
    // options in another order. Mod1+Tab with and without "--release" gives two records.
    std::map<std::pair<bool, std::vector<std::string>>, json> records;
    for (const SwayBinding& binding : parseSwayBindings(*config)) {
        if (!isBindingOn(binding, chord->modifiers, chord->keysymName, xkbKeyCode))
            continue;
        std::vector<std::string> flags = binding.flags;
        std::sort(flags.begin(), flags.end());
        // The sorted copy serves only as the key; the record keeps the options, combination and
        // command as the configuration gives them, for restore() to send back.
        records[{binding.isKeyCode, flags}] = json {{"hotKey", hotKey}, {"bind", binding.bindCommand()},
            {"combination", binding.combination}, {"flags", binding.flags}, {"command", binding.command}};
    }
    json list = json::array();
    for (auto& [_, record] : records)
        list.push_back(std::move(record));
    return BindingsStateFile::recordThenSwitchOff(state, stateFile, section, list, [&](const json& record) {
        const std::optional<bool> isDone
            = runCommand(bindingCommand(isKeyCodeRecord(record) ? "unbindcode" : "unbindsym",
                record["flags"].get<std::vector<std::string>>(), record["combination"].get<std::string>()));
        // No answer from sway counts as a failed unbind.
        return isDone.value_or(false);
    });
}

std::int32_t SwayBindings::restore(std::int32_t hotKey) const {
    const BindingsStateFile::Lock lock(lockFile());
    json state = BindingsStateFile::read(stateFile);
    if (!BindingsStateFile::hasRecords(state, section, hotKey))
        return 0;
    const bool isDone = BindingsStateFile::restoreRecords(state, section, hotKey, [&](const json& record) {
        return runCommand(bindingCommand(isKeyCodeRecord(record) ? "bindcode" : "bindsym",
                              record["flags"].get<std::vector<std::string>>(),
                              record["combination"].get<std::string>(), record["command"].get<std::string>()))
            .value_or(false);
    });
    // The state is written first and whatever isDone says, so the outcome of restoreRecords()
    // reaches the file even when some binding could not be bound again. Either failure gives -1.
    return BindingsStateFile::write(stateFile, state) && isDone ? 0 : -1;
}

bool SwayBindings::isSwitchedOff(std::int32_t hotKey) const {
    const BindingsStateFile::Lock lock(lockFile());
    return BindingsStateFile::hasRecords(BindingsStateFile::read(stateFile), section, hotKey);
}

bool SwayBindings::isRecorded(std::string_view combination) const {
    const BindingsStateFile::Lock lock(lockFile());
    const json state = BindingsStateFile::read(stateFile);
    // The section must be checked for: indexing a const json object with a missing key is
    // undefined.
    if (!state.contains(section))
        return false;
    // Compares the text as written, without splitting it: a recorded "Mod1+Tab" is not found by
    // "Alt+Tab".
    return std::any_of(state[section].begin(), state[section].end(),
        [&](const json& record) { return record["combination"].get<std::string>() == combination; });
}

bool SwayBindings::recordOwn(const std::vector<OwnBinding>& bindings) const {
    const BindingsStateFile::Lock lock(lockFile());
    json state = BindingsStateFile::read(stateFile);
    json list = json::array();
    for (const OwnBinding& binding : bindings) {
        json record {{"modifiers", binding.modifiers.rawValue}, {"key", binding.keysymName}};
        // The code is left out when there is none, and removeRecordedOwn() reads a record without
        // one as having no key code.
        if (binding.xkbKeyCode)
            record["code"] = *binding.xkbKeyCode;
        list.push_back(std::move(record));
    }
    state[ownSection] = std::move(list);
    return BindingsStateFile::write(stateFile, state);
}

void SwayBindings::unbindOwn(const std::vector<OwnBinding>& bindings) const {
    // Returns before the configuration is read, so an empty list sends nothing to sway.
    if (bindings.empty())
        return;
    for (const OwnBinding& own : bindings)
        runCommand(bindingCommand("unbindsym", {}, swayCombination(own.modifiers, own.keysymName)));
    // Velmora's binding replaced any of the user's on the same keys.
    const std::optional<std::string> config = readConfig();
    // The own bindings are gone by now even if the configuration cannot be read; only giving back
    // the user's is skipped.
    if (!config)
        return;
    // Held while the user's bindings are bound again. A disable() running in between could
    // otherwise record and unbind one that this loop then brings back.
    const BindingsStateFile::Lock lock(lockFile());
    const json state = BindingsStateFile::read(stateFile);
    const auto isTakenOver = [&](const SwayBinding& binding) {
        return state.contains(section)
            && std::any_of(state[section].begin(), state[section].end(), [&](const json& record) {
                   return isKeyCodeRecord(record) == binding.isKeyCode
                       && record["combination"].get<std::string>() == binding.combination;
               });
    };
    // Goes in the configuration's order, so of two bindings with the same combination and options
    // the later one is bound last and stays, as when sway loads the file.
    for (const SwayBinding& binding : parseSwayBindings(*config)) {
        const bool isOnOurKeys = std::any_of(bindings.begin(), bindings.end(), [&](const OwnBinding& own) {
            return isBindingOn(binding, own.modifiers, own.keysymName, own.xkbKeyCode);
        });
        if (isOnOurKeys && !isTakenOver(binding))
            runCommand(
                bindingCommand(binding.bindCommand(), binding.flags, binding.combination, binding.command));
    }
}

// Works from the state file alone, so another process than the one that made the bindings can call
// it. With no recorded section there is nothing to do and sway is not contacted.
std::int32_t SwayBindings::removeRecordedOwn() const {
    std::vector<OwnBinding> recorded;
    {
        // The scope ends the lock before unbindOwn() and recordOwn(), which each take it
        // themselves.
        const BindingsStateFile::Lock lock(lockFile());
        const json state = BindingsStateFile::read(stateFile);
        if (!state.contains(ownSection))
            return 0;
        for (const json& record : state[ownSection]) {
            std::optional<std::uint8_t> code;
            // A code that is absent, not an unsigned number or above 255 is treated as none; the
            // record still counts, and only the user's `bindcode` lines are then not matched.
            if (const auto found = record.find("code");
                found != record.end() && found->is_number_unsigned() && *found <= 255)
                code = found->get<std::uint8_t>();
            recorded.push_back({KeyModifiers(record["modifiers"].get<std::uint8_t>()),
                record["key"].get<std::string>(), code});
        }
    }
    unbindOwn(recorded);
    // The list is cleared after the unbinding, so a process that ends in between leaves the
    // records for another try.
    return recordOwn({}) ? 0 : -1;
}

SwayBindings SwayBindings::forUser() {
    SwayBindings bindings;
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // A relative or empty XDG_STATE_HOME is ignored in favour of HOME. With HOME as /home/me the
    // base is /home/me/.local/state; without a usable HOME it starts at the root directory.
    const std::filesystem::path base = stateHome && stateHome[0] == '/'
        ? std::filesystem::path(stateHome)
        : std::filesystem::path(home && home[0] == '/' ? home : "/") / ".local" / "state";
    bindings.stateFile = base / "velmora" / "window-manager-bindings.json";
    // Both functions below share this connection, and so do copies of the returned object; the
    // last one to go closes it. It is null when there is no socket path or connecting fails, and
    // both functions then answer absent.
    auto ipc = std::shared_ptr<SwayIpc>(
        swaySocketPath() ? SwayIpc::connect(*swaySocketPath()).release() : nullptr);
    bindings.readConfig = [ipc]() -> std::optional<std::string> {
        if (!ipc)
            return std::nullopt;
        const std::optional<json> reply = ipc->getConfig();
        if (!reply || !reply->is_object() || !reply->contains("config") || !(*reply)["config"].is_string())
            return std::nullopt;
        return (*reply)["config"].get<std::string>();
    };
    bindings.runCommand = [ipc](const std::string& command) -> std::optional<bool> {
        if (!ipc)
            return std::nullopt;
        return ipc->runCommand(command);
    };
    return bindings;
}

} // namespace velmora::wayland
