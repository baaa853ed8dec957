// Whole lines to a descriptor: the debug log and the switch trace write from several threads.
#pragma once

#include <string_view>

namespace velmora {

// One write(2) per line where the descriptor takes it all, so lines from different threads never
// mix within a line; a short write is continued, an error drops the rest.
void writeLine(int fileDescriptor, std::string_view line);
void writeLineToStandardError(std::string_view line);

} // namespace velmora
