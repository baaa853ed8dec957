// What the switcher controller drives: the panel, the window images, the full-size preview and the
// window actions, each as a small interface so the controller's rules stand apart from the windows
// that carry them out. Main thread only.
#pragma once

#include "app/switcher/WindowCellView.h"
#include "app/windows/DockBadges.h"
#include "app/windows/WindowEntry.h"
#include "core/GridLayout.h"
#include "core/ShortcutStateMachine.h"
#include "platform/Screens.h"

#include <QImage>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// The floating switcher window with its grid of cells and its search field.
class SwitcherPanelPort {
public:
    // Mouse and search-field events, reported on the main thread.
    struct Callbacks {
        // The pointer moved onto a cell.
        std::function<void(std::int64_t index)> onHover;
        std::function<void(std::int64_t index)> onClick;
        // An action button of a cell was clicked.
        std::function<void(std::int64_t index, CellAction action)> onAction;
        std::function<void(const std::string& text)> onQueryChange;
        // A navigation key was pressed in the search field.
        std::function<void(SwitcherCommand command)> onSearchCommand;
        // The panel lost the keyboard while searching.
        std::function<void()> onResignKey;
    };

    virtual ~SwitcherPanelPort() = default;

    virtual void setCallbacks(Callbacks callbacks) = 0;

    // Shows the list (or updates it when shown) on `screen`; returns the layout of the grid.
    virtual GridLayout present(const WindowEntries& entries, std::int64_t selected, const Screen& screen,
        bool showThumbnails, bool compact)
        = 0;
    // Hides the panel, forgets its cells and ends search mode.
    virtual void dismiss() = 0;
    virtual bool isVisible() const = 0;
    // The screen the panel is shown on; absent while hidden or off every screen.
    virtual std::optional<Screen> screen() const = 0;

    // Selects the cell and scrolls it into view.
    virtual void select(std::int64_t index) = 0;
    // Badge text by the normalised bundle location of each application, used by the next present.
    virtual void setBadges(DockBadges::Badges badges) = 0;
    // The longest side, in device pixels, of the images the cells show.
    virtual double thumbnailPixelSize() const = 0;
    virtual void setThumbnail(const QImage& image, std::uint32_t windowID) = 0;

    // Search mode: the search field is emptied and shown and takes the keyboard; the next present
    // makes room for it. Ends with dismiss().
    virtual void startSearch() = 0;
    virtual bool isSearching() const = 0;
};

// Window images, captured off the main thread and cached.
class ThumbnailPort {
public:
    virtual ~ThumbnailPort() = default;

    // Calls `deliver` on the main thread for each image of the newest call; older calls' images
    // are not delivered.
    virtual void capture(const std::vector<std::uint32_t>& windowIDs, double maxPixelSize,
        std::function<void(std::uint32_t windowID, const QImage& image)> deliver)
        = 0;
    // One window at full resolution (for the preview); `deliver` runs only when there is an image.
    virtual void captureFullSize(std::uint32_t windowID, std::function<void(const QImage& image)> deliver)
        = 0;
    // Drops the cached images of every window not in `keeping`.
    virtual void prune(const std::set<std::uint32_t>& keeping) = 0;
    // Any thread: the captures asked for so far are given up. Those not started never start; one
    // in progress is neither scaled nor delivered. Later calls capture as usual.
    virtual void abandon() = 0;
};

// The selected window's image at its real place and size.
class PreviewPort {
public:
    virtual ~PreviewPort() = default;

    virtual void show(const WindowSnapshot& snapshot) = 0;
    virtual void hide() = 0;
    // Keeps what is shown as it is until hide(): an image still on its way is not shown.
    virtual void freeze() = 0;
};

// Requests to another application about one of its windows; each returns at once and ignores
// windowless entries.
class WindowActionsPort {
public:
    virtual ~WindowActionsPort() = default;

    virtual void close(const WindowEntry& entry) = 0;
    virtual void toggleMinimized(const WindowEntry& entry) = 0;
    virtual void toggleFullscreen(const WindowEntry& entry) = 0;
};

} // namespace velmora
