/*
 * Pushes a block of bytes through write(2) until the descriptor has accepted them all or refuses
 * more; no newline is added here.
 */
#include "platform/LineOutput.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace velmora {

void writeLine(int fileDescriptor, std::string_view line) {
    const char* data = line.data();
    std::size_t remaining = line.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fileDescriptor, data, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        // A result of zero also ends the loop, which could otherwise spin without progress.
        if (written <= 0)
            return;
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

void writeLineToStandardError(std::string_view line) {
    writeLine(STDERR_FILENO, line);
}

} // namespace velmora
