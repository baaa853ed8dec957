// The per-window actions a switcher cell offers as buttons.
#pragma once

namespace velmora {

enum class CellAction { close, minimize, fullscreen, quit };

} // namespace velmora
