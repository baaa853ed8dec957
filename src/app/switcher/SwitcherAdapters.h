// The real switcher panel, thumbnail provider, preview overlay and window actions behind the
// interfaces the switcher controller drives, and the controller built over them.
#pragma once

#include "app/switcher/SwitcherController.h"
#include "app/switcher/SwitcherPorts.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

class PreviewOverlay;
class SwitcherPanel;
class ThumbnailProvider;
class WindowActions;

class PanelAdapter final : public SwitcherPanelPort {
public:
    explicit PanelAdapter(std::unique_ptr<SwitcherPanel> panel);
    ~PanelAdapter() override;

    SwitcherPanel& panel() { return *m_panel; }

    void setCallbacks(Callbacks callbacks) override;
    GridLayout present(const WindowEntries& entries, std::int64_t selected, const Screen& screen,
        bool showThumbnails, bool compact) override;
    void dismiss() override;
    bool isVisible() const override;
    std::optional<Screen> screen() const override;
    void select(std::int64_t index) override;
    void setBadges(DockBadges::Badges badges) override;
    double thumbnailPixelSize() const override;
    void setThumbnail(const QImage& image, std::uint32_t windowID) override;
    void startSearch() override;
    bool isSearching() const override;

private:
    std::unique_ptr<SwitcherPanel> m_panel;
    // The screen of the last present, while shown.
    std::optional<Screen> m_screen;
};

class ThumbnailAdapter final : public ThumbnailPort {
public:
    explicit ThumbnailAdapter(std::shared_ptr<ThumbnailProvider> provider);

    void capture(const std::vector<std::uint32_t>& windowIDs, double maxPixelSize,
        std::function<void(std::uint32_t windowID, const QImage& image)> deliver) override;
    void captureFullSize(std::uint32_t windowID, std::function<void(const QImage& image)> deliver) override;
    void prune(const std::set<std::uint32_t>& keeping) override;
    void abandon() override;

private:
    std::shared_ptr<ThumbnailProvider> m_provider;
};

class PreviewAdapter final : public PreviewPort {
public:
    explicit PreviewAdapter(std::unique_ptr<PreviewOverlay> overlay);
    ~PreviewAdapter() override;

    void show(const WindowSnapshot& snapshot) override;
    void hide() override;
    void freeze() override;

private:
    std::unique_ptr<PreviewOverlay> m_overlay;
};

class ActionsAdapter final : public WindowActionsPort {
public:
    explicit ActionsAdapter(std::shared_ptr<WindowActions> actions);

    void close(const WindowEntry& entry) override;
    void toggleMinimized(const WindowEntry& entry) override;
    void toggleFullscreen(const WindowEntry& entry) override;

private:
    std::shared_ptr<WindowActions> m_actions;
};

// A controller over a new panel and preview overlay (main thread, with a QApplication), the grid
// showing the provider's cached images until fresh ones arrive.
std::shared_ptr<SwitcherController> makeSwitcherController(Dispatch& dispatch,
    std::shared_ptr<WindowStore> store, Preferences& preferences, std::shared_ptr<WindowFocus> focus,
    std::shared_ptr<ThumbnailProvider> thumbnails, std::shared_ptr<WindowActions> actions,
    const std::string& bundleIdentifier, bool pinned);

} // namespace velmora
