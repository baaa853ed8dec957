// Velmora's own identifier, by which its windows and process are told apart from the user's.
#pragma once

namespace velmora {

inline constexpr const char* applicationBundleIdentifier = "org.velmora.Velmora";

} // namespace velmora
