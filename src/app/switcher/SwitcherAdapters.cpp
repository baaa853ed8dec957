// The real switcher panel, thumbnail provider, preview overlay and window actions behind the
// interfaces the switcher controller drives, and the controller built over them.
#include "app/switcher/SwitcherAdapters.h"

#include "app/focus/WindowActions.h"
#include "app/switcher/PreviewOverlay.h"
#include "app/switcher/SwitcherGridView.h"
#include "app/switcher/SwitcherPanel.h"
#include "app/switcher/ThumbnailProvider.h"
#include "platform/Platform.h"

namespace velmora {

// Passes the controller's calls on to the concrete objects with almost no logic of its own. Only
// PanelAdapter adds state, the screen of the last present. Panel and overlay each belong to one
// adapter, while the provider and the actions are shared with others. makeSwitcherController()
// connects the panel, the image cache and the overlay before it hands them to the controller.
PanelAdapter::PanelAdapter(std::unique_ptr<SwitcherPanel> panel)
    : m_panel(std::move(panel)) {
}

// Defined here because the header only declares SwitcherPanel, and unique_ptr needs the complete
// type to delete it.
PanelAdapter::~PanelAdapter() = default;

// Replaces all six handlers together: one left empty in the argument clears the handler set
// before.
void PanelAdapter::setCallbacks(Callbacks callbacks) {
    m_panel->onHover = std::move(callbacks.onHover);
    m_panel->onClick = std::move(callbacks.onClick);
    m_panel->onAction = std::move(callbacks.onAction);
    m_panel->onQueryChange = std::move(callbacks.onQueryChange);
    m_panel->onSearchCommand = std::move(callbacks.onSearchCommand);
    m_panel->onResignKey = std::move(callbacks.onResignKey);
}

GridLayout PanelAdapter::present(const WindowEntries& entries, std::int64_t selected, const Screen& screen,
    bool showThumbnails, bool compact) {
    // The controller's targetScreen() asks for this screen while the panel is visible, so a later
    // present stays where the switcher opened even if the pointer has moved to another screen.
    m_screen = screen;
    return m_panel->present(entries, selected, screen, showThumbnails, compact);
}

void PanelAdapter::dismiss() {
    // Forgotten here, so that the next opening chooses its screen afresh.
    m_screen.reset();
    m_panel->dismiss();
}

bool PanelAdapter::isVisible() const {
    return m_panel->isVisible();
}

std::optional<Screen> PanelAdapter::screen() const {
    // The visibility check also covers a panel that was hidden without dismiss(), when m_screen
    // still holds a value.
    return m_panel->isVisible() ? m_screen : std::nullopt;
}

void PanelAdapter::select(std::int64_t index) {
    m_panel->select(index);
}

// The controller calls this just before present(), with an empty set when badges are turned off.
void PanelAdapter::setBadges(DockBadges::Badges badges) {
    m_panel->badges = std::move(badges);
}

double PanelAdapter::thumbnailPixelSize() const {
    return m_panel->thumbnailPixelSize();
}

void PanelAdapter::setThumbnail(const QImage& image, std::uint32_t windowID) {
    // Addressed by window ID, not by cell index: images arrive after the request, and a reload may
    // have reordered the cells by then.
    m_panel->gridView().setThumbnail(image, windowID);
}

void PanelAdapter::startSearch() {
    m_panel->startSearch();
}

bool PanelAdapter::isSearching() const {
    return m_panel->isSearching;
}

ThumbnailAdapter::ThumbnailAdapter(std::shared_ptr<ThumbnailProvider> provider)
    : m_provider(std::move(provider)) {
}

void ThumbnailAdapter::capture(const std::vector<std::uint32_t>& windowIDs, double maxPixelSize,
    std::function<void(std::uint32_t windowID, const QImage& image)> deliver) {
    m_provider->capture(windowIDs, maxPixelSize, std::move(deliver));
}

void ThumbnailAdapter::captureFullSize(
    std::uint32_t windowID, std::function<void(const QImage& image)> deliver) {
    m_provider->captureFullSize(windowID, std::move(deliver));
}

void ThumbnailAdapter::prune(const std::set<std::uint32_t>& keeping) {
    m_provider->prune(keeping);
}

// Reached from the controller's releaseHandler() as well as from its close(), so it can come while
// the switcher is still open.
void ThumbnailAdapter::abandon() {
    m_provider->abandon();
}

PreviewAdapter::PreviewAdapter(std::unique_ptr<PreviewOverlay> overlay)
    : m_overlay(std::move(overlay)) {
}

PreviewAdapter::~PreviewAdapter() = default;

void PreviewAdapter::show(const WindowSnapshot& snapshot) {
    m_overlay->show(snapshot);
}

void PreviewAdapter::hide() {
    m_overlay->hide();
}

// Used when the panel stays up until the activation is reported: the preview stays with it, and
// hide() follows when the panel is dismissed.
void PreviewAdapter::freeze() {
    m_overlay->freeze();
}

ActionsAdapter::ActionsAdapter(std::shared_ptr<WindowActions> actions)
    : m_actions(std::move(actions)) {
}

void ActionsAdapter::close(const WindowEntry& entry) {
    m_actions->close(entry);
}

void ActionsAdapter::toggleMinimized(const WindowEntry& entry) {
    m_actions->toggleMinimized(entry);
}

void ActionsAdapter::toggleFullscreen(const WindowEntry& entry) {
    m_actions->toggleFullscreen(entry);
}

std::shared_ptr<SwitcherController> makeSwitcherController(Dispatch& dispatch,
    std::shared_ptr<WindowStore> store, Preferences& preferences, std::shared_ptr<WindowFocus> focus,
    std::shared_ptr<ThumbnailProvider> thumbnails, std::shared_ptr<WindowActions> actions,
    const std::string& bundleIdentifier, bool pinned) {
    // Held by its concrete type for now, because panel() is not part of the port and the wiring
    // below needs it.
    auto panel = std::make_shared<PanelAdapter>(
        std::make_unique<SwitcherPanel>(preferences, Platform::current().screens));
    // The weak pointer keeps the grid from prolonging the provider's life. A provider that is gone
    // counts as having no cached image.
    panel->panel().gridView().cachedThumbnail
        = [weak = std::weak_ptr<ThumbnailProvider>(thumbnails)](std::uint32_t id) -> std::optional<QImage> {
        const auto provider = weak.lock();
        return provider ? provider->cached(id) : std::nullopt;
    };
    auto overlay = std::make_unique<PreviewOverlay>(dispatch, thumbnails);
    // Must come before the controller is created, which takes both pointers away. Without a panel
    // the overlay could neither stack itself below it nor raise it.
    overlay->setPanel(&panel->panel());
    // The provider pointer is moved only here, after the grid's callback and the overlay have
    // taken their copies.
    return SwitcherController::create({.dispatch = dispatch,
        .store = std::move(store),
        .preferences = preferences,
        .focus = std::move(focus),
        .panel = std::move(panel),
        .preview = std::make_shared<PreviewAdapter>(std::move(overlay)),
        .thumbnails = std::make_shared<ThumbnailAdapter>(std::move(thumbnails)),
        .actions = std::make_shared<ActionsAdapter>(std::move(actions)),
        .bundleIdentifier = bundleIdentifier,
        .pinned = pinned});
}

} // namespace velmora
