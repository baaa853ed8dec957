// The window server's optional functions on X11: EWMH desktops as Spaces, window images through
// Composite, and the focus route through _NET_ACTIVE_WINDOW.
#include "platform/x11/X11PrivateFunctions.h"

#include "platform/x11/X11Accessibility.h"
#include "platform/x11/X11Windows.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>
#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shm.h>

namespace velmora::x11 {

namespace {

// Fills a table of functions with X11 answers about desktops, window images, processes and focus,
// its entries sharing ownership of the connection and capture object they use. An image starts in
// X11WindowCapture::capture, which redirects the window's frame, names its pixmap and reads it at
// full size or after scaling in the server. The pixels then come through shared memory or the
// socket and end in imageFrom, which checks their size and depth. A timer on the main queue ends
// redirections that have gone unused. One mutex lets captures run singly; a second guards the
// redirected windows, the timer flag and the format table.
constexpr std::int32_t noError = 0;
// What setFrontProcess answers for a zero process or window, before it sends anything.
constexpr std::int32_t paramErr = -50;
// Stands for two outcomes: getProcessForPID found no such process, or setFrontProcess could not
// activate the window.
constexpr std::int32_t procNotFound = -600;

// Converts a ZPixmap image of 32 bits per pixel: depth 32 is already premultiplied ARGB, depth 24
// gets an opaque alpha.
std::optional<Image> imageFrom(
    const void* data, std::size_t length, std::uint8_t depth, int width, int height) {
    // Widened before multiplying, so that the product is not computed in int.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The exact length bounds the memcpy below, which reads count * 4 bytes: 100 × 50 pixels must
    // come as 20000. A server that packs depth 24 into three bytes per pixel sends fewer and is
    // refused here.
    if (length != count * 4 || (depth != 24 && depth != 32))
        return std::nullopt;
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(count);
    std::memcpy(image.pixels.data(), data, count * 4);
    // The top byte of a depth 24 pixel carries no alpha, so it is set: 0x00336699 becomes
    // 0xFF336699.
    if (depth == 24) {
        for (std::uint32_t& pixel : image.pixels)
            pixel |= 0xFF000000u;
    }
    return image;
}

// A shared-memory segment the server writes one image into; detached and gone at destruction.
class SharedSegment {
public:
    // Null when the segment cannot be made or the server cannot attach it (a remote server).
    static std::unique_ptr<SharedSegment> make(const X11Connection& c, std::size_t size) {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        // Mapped read-only on this side, since the server does the writing; its own attach below
        // passes 0 for read-only.
        void* data = shmat(id, nullptr, SHM_RDONLY);
        // shmat reports failure as -1, not null. No object owns the segment yet, so it has to be
        // removed by hand.
        if (data == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        // From here the destructor unmaps the memory on every return. Plain new, because
        // make_unique cannot reach the private constructor.
        std::unique_ptr<SharedSegment> segment(new SharedSegment(c, data));
        const bool isAttached = c.succeeded(
            xcb_shm_attach_checked(c.get(), segment->m_segment, static_cast<std::uint32_t>(id), 0));
        // Marked for removal now: it goes away with the last detach, whatever happens.
        shmctl(id, IPC_RMID, nullptr);
        if (!isAttached) {
            // The server does not know this segment, so the destructor must not ask it to detach.
            segment->m_isAttached = false;
            return nullptr;
        }
        return segment;
    }
    // Gives up both attachments, the server's and ours. The segment is already marked for removal,
    // so its memory is freed once both are gone.
    ~SharedSegment() {
        if (m_isAttached)
            m_connection.ignoreErrors(xcb_shm_detach_checked(m_connection.get(), m_segment));
        shmdt(m_data);
    }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    xcb_shm_seg_t segment() const { return m_segment; }
    const void* data() const { return m_data; }

private:
    SharedSegment(const X11Connection& c, void* data)
        : m_connection(c)
        , m_segment(xcb_generate_id(c.get()))
        , m_data(data) { }

    // A plain reference: the connection must outlive the segment, which holds because a segment
    // lives no longer than one readThroughSharedMemory call.
    const X11Connection& m_connection;
    xcb_shm_seg_t m_segment;
    void* m_data;
    // True from the start; make clears it when the server refuses the attach.
    bool m_isAttached = true;
};

// Fetches the whole image with one request: the pixels go into the segment and the reply carries
// just their size and depth. Null when the segment, the request or the pixel layout fails, and
// X11WindowCapture::read then turns to the socket.
std::optional<Image> readThroughSharedMemory(
    const X11Connection& c, xcb_pixmap_t pixmap, int width, int height) {
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const std::unique_ptr<SharedSegment> segment = SharedSegment::make(c, size);
    if (!segment)
        return std::nullopt;
    // The reply is also the signal that the segment has been written; its bytes mean nothing
    // before that.
    const Reply<xcb_shm_get_image_reply> reply(c.get(),
        xcb_shm_get_image(c.get(), pixmap, 0, 0, static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(height), ~std::uint32_t {0}, XCB_IMAGE_FORMAT_Z_PIXMAP,
            segment->segment(), 0));
    if (!reply)
        return std::nullopt;
    // Copies the pixels out, as the segment is unmapped on return.
    return imageFrom(segment->data(), reply->size, reply->depth, width, height);
}

// Strips of whole rows, all asked for at once: the server answers other clients between them.
std::optional<Image> readThroughSocket(
    const X11Connection& c, xcb_pixmap_t pixmap, int width, int height, std::size_t stripBytes) {
    // At 1920 pixels a row takes 7680 bytes, so a strip of 262144 bytes holds 34 rows. At least
    // one row is asked for even when a row exceeds stripBytes; with zero the loop below would not
    // advance.
    const int rowsPerStrip
        = std::max(1, static_cast<int>(stripBytes / (static_cast<std::size_t>(width) * 4)));
    std::vector<Reply<xcb_get_image_reply>> strips;
    for (int y = 0; y < height; y += rowsPerStrip)
        strips.emplace_back(c.get(),
            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, static_cast<std::int16_t>(y),
                static_cast<std::uint16_t>(width),
                static_cast<std::uint16_t>(std::min(rowsPerStrip, height - y)), ~std::uint32_t {0}));
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t depth = 0;
    // The strips are joined in the order they were requested, top to bottom. One missing strip
    // gives up the whole image, since the rows after it would move up.
    for (const auto& strip : strips) {
        if (!strip)
            return std::nullopt;
        auto* reply = const_cast<xcb_get_image_reply_t*>(strip.get());
        const std::uint8_t* bytes = xcb_get_image_data(reply);
        data.insert(data.end(), bytes, bytes + xcb_get_image_data_length(reply));
        // The strips come from one pixmap and share its depth, so the last value serves for the
        // whole.
        depth = reply->depth;
    }
    return imageFrom(data.data(), data.size(), depth, width, height);
}

// Describes the X screen as a single display that holds all desktops. Null when the number of
// desktops is unknown or zero, so a caller does not get a display without Spaces.
std::optional<PropertyList> displaySpaces(const X11Connection& c) {
    const std::optional<std::uint32_t> count = numberOfDesktops(c);
    if (!count || *count == 0)
        return std::nullopt;
    auto space = [](std::uint32_t desktop) {
        // windowSpaces numbers desktops the same way; change both together, or windows no longer
        // match the Spaces listed here.
        const std::uint64_t id = std::uint64_t {desktop} + 1;
        return PropertyList {{"id64", id}, {"ManagedSpaceID", id}, {"type", 0}};
    };
    PropertyList spaces = PropertyList::array();
    for (std::uint32_t desktop = 0; desktop < *count; ++desktop)
        spaces.push_back(space(desktop));
    PropertyList display {{"Display Identifier", "Main"}, {"Spaces", spaces}};
    // The current desktop is read apart from the count and may lie outside it. The key is then
    // left out, so that it does not name a Space missing from the list.
    if (const auto current = currentDesktop(c); current && *current < *count)
        display["Current Space"] = space(*current);
    return PropertyList::array({display});
}

// Returns one flat list, not one entry per window. With three desktops, a window on desktop 2, one
// without a desktop and one on all desktops give 3, 1, 2, 3. Repeated ids stay in.
std::optional<std::vector<std::uint64_t>> windowSpaces(
    const X11Connection& c, const DesktopReads* shared, std::span<const std::uint32_t> windows) {
    // Windows the shared read knows need no request.
    std::vector<std::optional<Property>> desktops(windows.size());
    // A slot left empty marks a window whose desktop the shared read supplies; the second loop
    // relies on that.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!shared || !shared->factsOf(windows[i]))
            desktops[i].emplace(c.property(windows[i], c.atoms().netWmDesktop, XCB_ATOM_CARDINAL, 1));
    }
    // An unknown count acts as zero below, so a window on all desktops then adds no Space.
    const std::optional<std::uint32_t> count = shared ? shared->desktops : numberOfDesktops(c);
    std::vector<std::uint64_t> spaces;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // An empty slot implies that `shared` exists and knew this window, which is what permits
        // both dereferences.
        const std::optional<std::uint32_t> desktop
            = desktops[i] ? desktops[i]->value32() : shared->factsOf(windows[i])->desktop;
        if (!desktop)
            continue;
        // Tested before the ordinary case, because this value is a marker and not a desktop
        // number.
        if (*desktop == allDesktops) {
            for (std::uint32_t d = 0; d < count.value_or(0); ++d)
                spaces.push_back(std::uint64_t {d} + 1);
        } else {
            spaces.push_back(std::uint64_t {*desktop} + 1);
        }
    }
    return spaces;
}

} // namespace

// Settles once what the server can do. Composite is required, while shared memory and XRender
// merely choose faster paths: without them images come through the socket or at full size.
std::shared_ptr<X11WindowCapture> X11WindowCapture::make(
    std::shared_ptr<X11Connection> connection, Dispatch& dispatch, Duration holdTime, bool mayShareMemory) {
    if (!connection)
        return nullptr;
    xcb_connection_t* c = connection->get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_composite_id);
    if (!extension || !extension->present)
        return nullptr;
    // Named pixmaps need version 0.2.
    const Reply<xcb_composite_query_version_reply> version(c, xcb_composite_query_version(c, 0, 4));
    // Version 0.1 is refused; 0.2 and 1.0 pass.
    if (!version || (version->major_version == 0 && version->minor_version < 2))
        return nullptr;
    bool canShareMemory = false;
    if (mayShareMemory) {
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
        // This shows that the extension answers, not that the server can attach our memory. The
        // first read finds that out and may clear the flag.
        canShareMemory
            = shm && shm->present && Reply<xcb_shm_query_version_reply>(c, xcb_shm_query_version(c));
    }
    // Transforms and filters need XRender 0.6.
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
    bool canRender = false;
    if (render && render->present) {
        const Reply<xcb_render_query_version_reply> renderVersion(c, xcb_render_query_version(c, 0, 11));
        canRender = renderVersion && (renderVersion->major_version > 0 || renderVersion->minor_version >= 6);
    }
    // Must be owned by a shared_ptr, since scheduleRelease calls weak_from_this.
    return std::shared_ptr<X11WindowCapture>(
        new X11WindowCapture(std::move(connection), dispatch, holdTime, canShareMemory, canRender));
}

X11WindowCapture::X11WindowCapture(std::shared_ptr<X11Connection> connection, Dispatch& dispatch,
    Duration holdTime, bool canShareMemory, bool canRender)
    : m_connection(std::move(connection))
    , m_dispatch(dispatch)
    , m_holdTime(holdTime)
    , m_canShareMemory(canShareMemory)
    , m_canRender(canRender) {
}

// The connection is shared and may live on, so closing it cannot be relied on to end the
// redirections. No lock is needed: a pending timer holds just a weak pointer and can no longer
// reach this object.
X11WindowCapture::~X11WindowCapture() {
    const X11Connection& c = *m_connection;
    for (const auto& [window, lastCapture] : m_redirected)
        c.ignoreErrors(
            xcb_composite_unredirect_window_checked(c.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    c.flush();
}

std::optional<Image> X11WindowCapture::capture(xcb_window_t window, std::optional<int> maxPixelSize) {
    // Kept through the round trips and the reading of pixels. m_mutex is not held while pixels are
    // read, so releaseIdle and redirectedWindows need not wait for them.
    const std::lock_guard oneAtATime(m_captureMutex);
    const X11Connection& c = *m_connection;
    // Redirection, pixmap and the key in m_redirected all belong to the top-level frame, not to
    // the client window inside it.
    const std::optional<xcb_window_t> frame = topLevel(c, window);
    if (!frame)
        return std::nullopt;
    const Reply<xcb_get_window_attributes_reply> attributes(
        c.get(), xcb_get_window_attributes(c.get(), *frame));
    const Reply<xcb_get_geometry_reply> geometry(c.get(), xcb_get_geometry(c.get(), *frame));
    // An unmapped window has no contents to name (BadMatch). A giant one is refused before it is
    // redirected: its pixmap alone would take the server that much memory. Below 2 × 2 there is
    // nothing worth showing.
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE || geometry->width < 2
        || geometry->height < 2 || std::size_t {geometry->width} * geometry->height > maxCapturePixels)
        return std::nullopt;

    bool isNew = false;
    {
        const std::lock_guard lock(m_mutex);
        // True just for a frame not yet in the map. For a known one the time is renewed, which
        // puts off its release.
        isNew = m_redirected.insert_or_assign(*frame, m_dispatch.now()).second;
    }
    if (isNew) {
        // Automatic redirection leaves the server painting the window on screen as before. An
        // error here needs no handling, as naming the pixmap below would then fail.
        c.ignoreErrors(
            xcb_composite_redirect_window_checked(c.get(), *frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        scheduleRelease();
    }
    // The name keeps the pixmap alive until it is freed, so a release by the timer during the read
    // does not take the pixels away.
    const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
    if (!c.succeeded(xcb_composite_name_window_pixmap_checked(c.get(), *frame, pixmap))) {
        // Unmapped meanwhile, or a new window that took the id of one redirected earlier: forget
        // it, so that the next capture redirects afresh.
        const std::lock_guard lock(m_mutex);
        // Request and erasure share one lock, so releaseIdle cannot find the entry in between and
        // unredirect a second time.
        c.ignoreErrors(
            xcb_composite_unredirect_window_checked(c.get(), *frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        m_redirected.erase(*frame);
        c.flush();
        return std::nullopt;
    }
    std::optional<Image> image;
    // With a limit of 256, a 1920 × 1080 window is scaled and a 200 × 100 one is read as it is. A
    // limit of zero or less counts as 1.
    if (maxPixelSize && std::max(geometry->width, geometry->height) > *maxPixelSize)
        image = readScaled(pixmap, attributes->visual, geometry->depth, geometry->width, geometry->height,
            std::max(*maxPixelSize, 1));
    // Also reached when scaling was not possible; the image is then larger than the limit asked
    // for.
    if (!image)
        image = read(pixmap, geometry->width, geometry->height);
    c.ignoreErrors(xcb_free_pixmap_checked(c.get(), pixmap));
    c.flush();
    return image;
}

std::optional<Image> X11WindowCapture::read(xcb_pixmap_t pixmap, int width, int height) {
    const X11Connection& c = *m_connection;
    std::optional<Image> image;
    if (m_canShareMemory) {
        image = readThroughSharedMemory(c, pixmap, width, height);
        // One failure on a working connection turns shared memory off for the life of this object.
        // A broken connection proves nothing about it, so the flag stays.
        if (!image && !c.hasError())
            m_canShareMemory = false; // a server that cannot attach our segments (not local)
    }
    if (!image)
        image = readThroughSocket(c, pixmap, width, height, stripBytes);
    return image;
}

// Asks the server on first use and keeps the table. The lock is held during that query, so callers
// must not hold m_mutex. An unanswered query leaves an empty table that is not asked for again,
// and each visual then gives 0.
std::uint32_t X11WindowCapture::pictureFormat(xcb_visualid_t visual) {
    const std::lock_guard lock(m_mutex);
    if (!m_formats) {
        m_formats.emplace();
        xcb_connection_t* c = m_connection->get();
        const Reply<xcb_render_query_pict_formats_reply> formats(c, xcb_render_query_pict_formats(c));
        if (formats) {
            auto* reply = const_cast<xcb_render_query_pict_formats_reply_t*>(formats.get());
            for (auto screen = xcb_render_query_pict_formats_screens_iterator(reply); screen.rem;
                 xcb_render_pictscreen_next(&screen)) {
                for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
                     xcb_render_pictdepth_next(&depth)) {
                    for (auto v = xcb_render_pictdepth_visuals_iterator(depth.data); v.rem;
                         xcb_render_pictvisual_next(&v))
                        m_formats->emplace(v.data->visual, v.data->format);
                }
            }
        }
    }
    const auto found = m_formats->find(visual);
    return found == m_formats->end() ? 0 : found->second;
}

// Halves the image in the server while it is more than twice the target, then scales the rest
// bilinearly: a bilinear halving averages each 2 × 2 block exactly, so the whole is an area
// average without the aliasing of one bilinear step at a large ratio. Only the small result is
// read back.
std::optional<Image> X11WindowCapture::readScaled(
    xcb_pixmap_t pixmap, xcb_visualid_t visual, std::uint8_t depth, int width, int height, int maxPixelSize) {
    // Without a format no picture can be made; the caller then reads the full image.
    const std::uint32_t format = m_canRender ? pictureFormat(visual) : 0;
    if (!format)
        return std::nullopt;
    const X11Connection& c = *m_connection;
    const int longest = std::max(width, height);
    // Keeps the proportions: 1920 × 1080 with a limit of 256 gives 256 × 144. A 2000 × 3 window
    // would get a height of 0, hence the minimum of 1.
    const int targetWidth = std::max(1, maxPixelSize * width / longest);
    const int targetHeight = std::max(1, maxPixelSize * height / longest);
    static constexpr char filter[] = "good";

    std::vector<xcb_pixmap_t> pixmaps;
    std::vector<xcb_render_picture_t> pictures;
    xcb_render_picture_t source = xcb_generate_id(c.get());
    c.ignoreErrors(xcb_render_create_picture_checked(c.get(), source, pixmap, format, 0, nullptr));
    // The first picture wraps the caller's pixmap. The picture is freed here, but the pixmap is
    // left out of `pixmaps` because capture frees it.
    pictures.push_back(source);
    // Set by the first pass. There is at least one, since capture calls this just when the longest
    // side exceeds the limit.
    xcb_pixmap_t result = XCB_NONE;
    // 1920 × 1080 towards 256 × 144 goes through 960 × 540 and 480 × 270; that is within twice the
    // target on both sides, so the third pass is the final one.
    for (int w = width, h = height; w != targetWidth || h != targetHeight;) {
        const bool isFinal = w <= 2 * targetWidth && h <= 2 * targetHeight;
        // Halves round up, and the maximum stops a side that has reached its target from shrinking
        // further while the other is still being halved.
        const int nextWidth = isFinal ? targetWidth : std::max(targetWidth, (w + 1) / 2);
        const int nextHeight = isFinal ? targetHeight : std::max(targetHeight, (h + 1) / 2);
        // XRender takes 16.16 fixed-point numbers: 1.875, the ratio of 480 to 256, becomes 122880.
        const auto fixed
            = [](double value) { return static_cast<xcb_render_fixed_t>(std::lround(value * 65536)); };
        // The transform maps target coordinates back to the source, so the scale is old size over
        // new and exceeds 1 when shrinking.
        c.ignoreErrors(xcb_render_set_picture_transform_checked(c.get(), source,
            {fixed(double(w) / nextWidth), 0, 0, 0, fixed(double(h) / nextHeight), 0, 0, 0, fixed(1)}));
        // The name is sent with its length, so the terminating zero is not counted.
        c.ignoreErrors(xcb_render_set_picture_filter_checked(
            c.get(), source, static_cast<std::uint16_t>(sizeof filter - 1), filter, 0, nullptr));
        result = xcb_generate_id(c.get());
        // The root just tells the server which screen the pixmap is for. The depth must stay that
        // of the window to suit `format`.
        c.ignoreErrors(xcb_create_pixmap_checked(c.get(), depth, result, c.root(),
            static_cast<std::uint16_t>(nextWidth), static_cast<std::uint16_t>(nextHeight)));
        pixmaps.push_back(result);
        const xcb_render_picture_t target = xcb_generate_id(c.get());
        c.ignoreErrors(xcb_render_create_picture_checked(c.get(), target, result, format, 0, nullptr));
        pictures.push_back(target);
        // SRC overwrites the target, alpha included. A new pixmap has undefined contents, which a
        // blending operator would mix in.
        c.ignoreErrors(xcb_render_composite_checked(c.get(), XCB_RENDER_PICT_OP_SRC, source, XCB_NONE, target,
            0, 0, 0, 0, 0, 0, static_cast<std::uint16_t>(nextWidth), static_cast<std::uint16_t>(nextHeight)));
        source = target;
        w = nextWidth;
        h = nextHeight;
    }
    // The server handles a connection's requests in order, so the drawing above is done before
    // this read. The pixmaps may be freed only after it.
    std::optional<Image> image = read(result, targetWidth, targetHeight);
    for (const xcb_render_picture_t picture : pictures)
        c.ignoreErrors(xcb_render_free_picture_checked(c.get(), picture));
    for (const xcb_pixmap_t made : pixmaps)
        c.ignoreErrors(xcb_free_pixmap_checked(c.get(), made));
    return image;
}

// A copy made under the lock, so the caller can walk it while captures and releases go on.
std::set<xcb_window_t> X11WindowCapture::redirectedWindows() const {
    const std::lock_guard lock(m_mutex);
    std::set<xcb_window_t> windows;
    for (const auto& [window, lastCapture] : m_redirected)
        windows.insert(window);
    return windows;
}

// Keeps at most one timer pending, however many windows are redirected. Call it without m_mutex,
// which it locks itself.
void X11WindowCapture::scheduleRelease() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_isReleaseScheduled)
            return;
        m_isReleaseScheduled = true;
    }
    // On the main queue: the release only sends requests, and a queue of its own could end up
    // destroyed by its own last item.
    m_dispatch.after(m_holdTime, m_dispatch.mainQueue(), [weak = weak_from_this()] {
        // The timer does not keep the object alive. If it is gone, its destructor has already
        // released the windows.
        if (const auto self = weak.lock())
            self->releaseIdle();
    });
}

// Releases frames whose last capture is at least m_holdTime old and sets a new timer for the rest.
// With 3 seconds, a frame captured at 0 and again at 2 has age 1 when the timer fires at 3, stays,
// and is released at 6.
void X11WindowCapture::releaseIdle() {
    const X11Connection& c = *m_connection;
    bool isAnyLeft = false;
    {
        const std::lock_guard lock(m_mutex);
        // Cleared before the call below; otherwise scheduleRelease would return at once and the
        // remaining windows would stay redirected.
        m_isReleaseScheduled = false;
        const TimePoint now = m_dispatch.now();
        for (auto it = m_redirected.begin(); it != m_redirected.end();) {
            if (now - it->second >= m_holdTime) {
                c.ignoreErrors(xcb_composite_unredirect_window_checked(
                    c.get(), it->first, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
                it = m_redirected.erase(it);
            } else {
                ++it;
            }
        }
        isAnyLeft = !m_redirected.empty();
    }
    // Sends the buffered requests now, since no capture may follow to push them out.
    c.flush();
    // Outside the block above, because scheduleRelease takes the same non-recursive mutex.
    if (isAnyLeft)
        scheduleRelease();
}

// The connection and capture object live as long as the entries that hold them. Without `capture`
// both image entries stay unset, so callers have to test them.
PrivateFunctions makeX11PrivateFunctions(std::shared_ptr<X11Connection> connection,
    std::shared_ptr<X11WindowCapture> capture, std::shared_ptr<X11DesktopReadSharing> sharing) {
    PrivateFunctions f;
    // The other entries ignore the connection number they are given.
    f.mainConnection = [] { return std::uint32_t {1}; };
    f.copyManagedDisplaySpaces = [connection](std::uint32_t) { return displaySpaces(*connection); };
    f.copySpacesForWindows
        = [connection, sharing](std::uint32_t, std::uint32_t, std::span<const std::uint32_t> windows) {
              // Held in a local so that the read outlives the raw pointer passed to windowSpaces.
              const std::shared_ptr<const DesktopReads> shared = sharing ? sharing->current() : nullptr;
              return windowSpaces(*connection, shared.get(), windows);
          };
    if (capture) {
        // Windows that give no image leave no gap: of three with the middle one minimised, two
        // images come back, so positions need not match the request. Null rather than an empty
        // list when none could be captured.
        f.captureWindowList = [capture](std::uint32_t, std::span<const std::uint32_t> windows,
                                  std::uint32_t) -> std::optional<std::vector<Image>> {
            std::vector<Image> images;
            for (const std::uint32_t window : windows) {
                if (auto image = capture->capture(window))
                    images.push_back(std::move(*image));
            }
            if (images.empty())
                return std::nullopt;
            return images;
        };
    }
    if (capture) {
        f.captureScaledWindow = [capture](std::uint32_t, std::uint32_t window, std::uint32_t,
                                    int maxPixelSize) -> std::optional<Image> {
            return capture->capture(window, maxPixelSize);
        };
    }
    f.getProcessForPID = [](std::int32_t pid, ProcessSerialNumber& process) {
        // Signal 0 tests for existence without sending anything, and EPERM means that the process
        // exists but belongs to someone else. Zero and negative pids are refused first, because
        // kill takes them for process groups.
        if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
            return procNotFound;
        process = {0, static_cast<std::uint32_t>(pid)};
        return noError;
    };
    f.setFrontProcess
        = [connection](const ProcessSerialNumber& process, std::uint32_t window, std::uint32_t) {
              // The process is checked for zero and nothing more; the window alone decides what is
              // activated.
              if (process.low == 0 || window == 0)
                  return paramErr;
              return activateWindow(*connection, window) ? noError : procNotFound;
          };
    // Tells an element that is not of this backend (illegalArgument) from one that has no window
    // (failure). `window` is written on success alone.
    f.getWindow = [](const AXElement& element, std::uint32_t& window) {
        const X11Element* e = x11Element(element);
        if (!e)
            return AXError::illegalArgument;
        if (e->window == XCB_NONE)
            return AXError::failure;
        window = e->window;
        return AXError::success;
    };
    return f;
}

} // namespace velmora::x11
