// wlpixelwatch: tells when one pixel of a wlroots compositor's screen stops being a colour, for
// bench/ (the time a panel takes to reach the screen, seen from outside the program that shows it).
//
//   wlpixelwatch X Y RRGGBB
//
// Copies the pixel at (X, Y) of the layout from the output that holds it (screencopy, one frame
// after another, each taken as the compositor renders its next frame) and prints, one line each:
//   ready            the pixel is the colour (the watch has begun)
//   shown MICROS     the first frame where it is not: the frame's time on the wall clock, in
//                    microseconds (as bash's $EPOCHREALTIME and wlkeys' stamps); then it ends
// Ends with 1 when the compositor offers no screencopy, no output holds the point, or a copy fails.
#include "platform/wayland/WaylandConnection.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

using velmora::wayland::WaylandConnection;

// One copy of the 1 × 1 region: the buffer the compositor asks for, and its outcome.
struct Copy {
    wl_shm* shm = nullptr;
    wl_buffer* buffer = nullptr;
    void* pixels = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t format = 0;
    bool isDone = false;
    bool isFailed = false;
    timespec presented {};

    ~Copy() {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pixels != MAP_FAILED)
            munmap(pixels, size);
    }

    static void bufferEvent(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
        std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
        auto* copy = static_cast<Copy*>(data);
        copy->format = format;
        copy->size = static_cast<std::size_t>(stride) * height;
        const int fd = memfd_create("wlpixelwatch", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(copy->size)) != 0) {
            if (fd >= 0)
                close(fd);
            copy->isFailed = copy->isDone = true;
            return;
        }
        copy->pixels = mmap(nullptr, copy->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        wl_shm_pool* pool = wl_shm_create_pool(copy->shm, fd, static_cast<std::int32_t>(copy->size));
        copy->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(width),
            static_cast<std::int32_t>(height), static_cast<std::int32_t>(stride), format);
        wl_shm_pool_destroy(pool);
        close(fd);
        if (copy->pixels == MAP_FAILED) {
            copy->isFailed = copy->isDone = true;
            return;
        }
        zwlr_screencopy_frame_v1_copy(frame, copy->buffer);
    }
    // One pixel reads the same either way up.
    static void flags(void*, zwlr_screencopy_frame_v1*, std::uint32_t) { }
    static void ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t secondsHigh,
        std::uint32_t secondsLow, std::uint32_t nanoseconds) {
        auto* copy = static_cast<Copy*>(data);
        copy->presented.tv_sec
            = static_cast<time_t>((static_cast<std::uint64_t>(secondsHigh) << 32) | secondsLow);
        copy->presented.tv_nsec = nanoseconds;
        copy->isDone = true;
    }
    static void failed(void* data, zwlr_screencopy_frame_v1*) {
        auto* copy = static_cast<Copy*>(data);
        copy->isFailed = copy->isDone = true;
    }
    static constexpr zwlr_screencopy_frame_v1_listener listener {bufferEvent, flags, ready, failed};

    // The pixel as 0xRRGGBB; absent for a format other than the 32-bit ones every compositor offers.
    std::optional<std::uint32_t> rgb() const {
        const std::uint32_t value = *static_cast<const std::uint32_t*>(pixels);
        switch (format) {
        case WL_SHM_FORMAT_ARGB8888:
        case WL_SHM_FORMAT_XRGB8888:
            return value & 0xffffff;
        case WL_SHM_FORMAT_ABGR8888:
        case WL_SHM_FORMAT_XBGR8888:
            return ((value & 0xff) << 16) | (value & 0xff00) | ((value >> 16) & 0xff);
        default:
            return std::nullopt;
        }
    }
};

std::optional<std::int64_t> number(std::string_view text, int base = 10) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::int64_t microseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
}

// The frame's time, given on the compositor's presentation clock (monotonic), on the wall clock.
std::int64_t wallClock(const timespec& presented) {
    timespec monotonic {};
    timespec realtime {};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &realtime);
    if (presented.tv_sec == 0 && presented.tv_nsec == 0)
        return microseconds(realtime);
    return microseconds(realtime) - microseconds(monotonic) + microseconds(presented);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: wlpixelwatch X Y RRGGBB\n", stderr);
        return 2;
    }
    const auto x = number(argv[1]);
    const auto y = number(argv[2]);
    const auto colour = number(argv[3], 16);
    if (!x || !y || !colour || std::string_view(argv[3]).size() != 6) {
        std::fputs("usage: wlpixelwatch X Y RRGGBB\n", stderr);
        return 2;
    }
    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    if (!connection || !connection->screencopyManager() || !connection->shm()) {
        std::fputs("wlpixelwatch: no Wayland compositor with screencopy (WAYLAND_DISPLAY)\n", stderr);
        return 1;
    }
    wl_output* output = nullptr;
    std::int32_t outputX = 0;
    std::int32_t outputY = 0;
    for (wl_output* candidate : connection->outputs()) {
        const auto info = connection->outputInfo(candidate);
        if (info && *x >= info->x && *x < info->x + info->width && *y >= info->y
            && *y < info->y + info->height) {
            output = candidate;
            outputX = static_cast<std::int32_t>(*x - info->x);
            outputY = static_cast<std::int32_t>(*y - info->y);
            break;
        }
    }
    if (!output) {
        std::fputs("wlpixelwatch: no output holds the point\n", stderr);
        return 1;
    }

    bool isWatching = false;
    while (true) {
        Copy copy;
        copy.shm = connection->shm();
        zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output_region(
            connection->screencopyManager(), 0, output, outputX, outputY, 1, 1);
        zwlr_screencopy_frame_v1_add_listener(frame, &Copy::listener, &copy);
        while (!copy.isDone && wl_display_dispatch(connection->display()) >= 0) { }
        zwlr_screencopy_frame_v1_destroy(frame);
        const std::optional<std::uint32_t> rgb = copy.isFailed || !copy.isDone ? std::nullopt : copy.rgb();
        if (!rgb) {
            std::fputs("wlpixelwatch: the copy failed\n", stderr);
            return 1;
        }
        if (*rgb == *colour && !isWatching) {
            isWatching = true;
            std::puts("ready");
            std::fflush(stdout);
        } else if (*rgb != *colour && isWatching) {
            std::printf("shown %lld\n", static_cast<long long>(wallClock(copy.presented)));
            return 0;
        }
    }
}
