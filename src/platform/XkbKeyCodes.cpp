// The one translation between virtual key codes and xkb key codes, by key position.
#include "platform/XkbKeyCodes.h"

#include <array>

namespace velmora::XkbKeyCodes {

namespace {

// Virtual key code, X key code. The X codes are those of the Linux evdev driver plus 8, the same
// for every X keyboard; the layout decides only what the keys type.
constexpr KeyPosition positions[] = {
    // Letters
    {0, 38}, // A
    {1, 39}, // S
    {2, 40}, // D
    {3, 41}, // F
    {4, 43}, // H
    {5, 42}, // G
    {6, 52}, // Z
    {7, 53}, // X
    {8, 54}, // C
    {9, 55}, // V
    {11, 56}, // B
    {12, 24}, // Q
    {13, 25}, // W
    {14, 26}, // E
    {15, 27}, // R
    {16, 29}, // Y
    {17, 28}, // T
    {31, 32}, // O
    {32, 30}, // U
    {34, 31}, // I
    {35, 33}, // P
    {37, 46}, // L
    {38, 44}, // J
    {40, 45}, // K
    {45, 57}, // N
    {46, 58}, // M
    // Digits and punctuation
    {18, 10}, // 1
    {19, 11}, // 2
    {20, 12}, // 3
    {21, 13}, // 4
    {23, 14}, // 5
    {22, 15}, // 6
    {26, 16}, // 7
    {28, 17}, // 8
    {25, 18}, // 9
    {29, 19}, // 0
    {27, 20}, // minus
    {24, 21}, // equal
    {33, 34}, // left bracket
    {30, 35}, // right bracket
    {41, 47}, // semicolon
    {39, 48}, // quote
    {50, 49}, // grave accent, the key above Tab
    {42, 51}, // backslash
    {43, 59}, // comma
    {47, 60}, // period
    {44, 61}, // slash
    {10, 94}, // the ISO key left of Z
    // Editing and whitespace
    {48, 23}, // Tab
    {49, 65}, // Space
    {36, 36}, // Return
    {51, 22}, // Delete (backspace)
    {53, 9}, // Escape
    {117, 119}, // Forward Delete
    {114, 118}, // Help, where PC keyboards have Insert
    {110, 135}, // context menu
    // Modifiers
    {56, 50}, // Shift
    {60, 62}, // right Shift
    {59, 37}, // Control
    {62, 105}, // right Control
    {58, 64}, // Option = Alt
    {61, 108}, // right Option
    {55, 133}, // Command = Super
    {54, 134}, // right Command
    {57, 66}, // Caps Lock
    // Function keys
    {122, 67}, // F1
    {120, 68}, // F2
    {99, 69}, // F3
    {118, 70}, // F4
    {96, 71}, // F5
    {97, 72}, // F6
    {98, 73}, // F7
    {100, 74}, // F8
    {101, 75}, // F9
    {109, 76}, // F10
    {103, 95}, // F11
    {111, 96}, // F12
    {105, 191}, // F13
    {107, 192}, // F14
    {113, 193}, // F15
    {106, 194}, // F16
    {64, 195}, // F17
    {79, 196}, // F18
    {80, 197}, // F19
    {90, 198}, // F20
    // Navigation
    {115, 110}, // Home
    {119, 115}, // End
    {116, 112}, // Page Up
    {121, 117}, // Page Down
    {123, 113}, // Left
    {124, 114}, // Right
    {125, 116}, // Down
    {126, 111}, // Up
    // Numeric keypad
    {71, 77}, // Clear, where PC keyboards have Num Lock
    {81, 125}, // =
    {75, 106}, // /
    {67, 63}, // *
    {78, 82}, // -
    {69, 86}, // +
    {76, 104}, // Enter
    {65, 91}, // decimal point
    {82, 90}, // 0
    {83, 87}, // 1
    {84, 88}, // 2
    {85, 89}, // 3
    {86, 83}, // 4
    {87, 84}, // 5
    {88, 85}, // 6
    {89, 79}, // 7
    {91, 80}, // 8
    {92, 81}, // 9
    // Volume
    {74, 121}, // mute
    {73, 122}, // volume down
    {72, 123}, // volume up
};

constexpr std::uint16_t noVirtualKey = 0xFFFF;
constexpr std::uint8_t noXKey = 0;
constexpr std::size_t virtualKeyCount = 128;

// Both directions as direct lookups: the keyboard tap translates every key event of the session.
constexpr auto toVirtual = [] {
    std::array<std::uint16_t, 256> table {};
    table.fill(noVirtualKey);
    for (const KeyPosition& p : positions)
        table[p.xKeyCode] = p.virtualKeyCode;
    return table;
}();

constexpr auto toX = [] {
    std::array<std::uint8_t, virtualKeyCount> table {};
    table.fill(noXKey);
    for (const KeyPosition& p : positions)
        table[p.virtualKeyCode] = p.xKeyCode;
    return table;
}();

} // namespace

std::span<const KeyPosition> allPositions() {
    return positions;
}

std::optional<std::uint8_t> xKeyCode(std::uint16_t virtualKeyCode) {
    if (virtualKeyCode >= virtualKeyCount || toX[virtualKeyCode] == noXKey)
        return std::nullopt;
    return toX[virtualKeyCode];
}

std::optional<std::uint16_t> virtualKeyCode(std::uint8_t xKeyCode) {
    if (toVirtual[xKeyCode] == noVirtualKey)
        return std::nullopt;
    return toVirtual[xKeyCode];
}

} // namespace velmora::XkbKeyCodes
