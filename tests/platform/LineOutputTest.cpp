/*
 * Checks that a line written to a pipe's descriptor comes out byte for byte, its newline included,
 * with nothing after it.
 */
#include "platform/LineOutput.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace velmora {
namespace {

TEST(LineOutput, WritesTheWholeLineToTheDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string line = "123.456 deep scan pid 7: wanted [1, 2] found [1] of 3 windows\n";
    writeLine(fds[1], line);
    ::close(fds[1]);
    // One byte longer than the line, so that a surplus byte would show in the comparison.
    std::string received(line.size() + 1, '\0');
    const ssize_t n = ::read(fds[0], received.data(), received.size());
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    received.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(received, line);
}

} // namespace
} // namespace velmora
