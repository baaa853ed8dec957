// The installed platform.
#include "platform/Platform.h"

#include <chrono>

namespace velmora {

namespace {

// A function-local static is built on first use, so callers during static initialisation also find
// a constructed platform.
Platform& installed() {
    static Platform platform;
    return platform;
}

} // namespace

double Platform::steadyClockSeconds() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const Platform& Platform::current() {
    return installed();
}

void Platform::install(Platform platform) {
    // Done first, because the next line moves `platform` away.
    Translations::setWording(platform.wording);
    installed() = std::move(platform);
}

} // namespace velmora
