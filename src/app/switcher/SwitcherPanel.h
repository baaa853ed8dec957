// The floating switcher window: the grid of windows in a scroll area, the search field above it
// and the key-hint line below it, centred on one screen. It never takes the keyboard unless the
// user searches.
#pragma once

#include "app/switcher/SwitcherGridView.h"
#include "app/windows/DockBadges.h"
#include "app/windows/WindowEntry.h"
#include "core/GridLayout.h"
#include "core/ShortcutStateMachine.h"
#include "platform/Screens.h"

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QScrollArea;

namespace velmora {

class OverlayWindow;
class Preferences;

// The command a key typed in the search field stands for: Return commit, Escape cancel, Tab next,
// Shift-Tab previous, the arrows up, down, left, right; none for every other key.
std::optional<SwitcherCommand> searchCommandForKey(int key, Qt::KeyboardModifiers modifiers);

// The search field: navigation keys become switcher commands instead of editing the text, except
// that while an input method composes (Korean, for instance) every key but Escape goes to it.
class SearchField : public QLineEdit {
    Q_OBJECT

public:
    explicit SearchField(QWidget* parent = nullptr);

    // A key that stands for a command, reported instead of edited.
    std::function<void(SwitcherCommand)> onCommand;
    bool isComposing() const { return m_isComposing; }

protected:
    bool event(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool m_isComposing = false;
};

// Created once by the controller and kept for the life of the application; main thread only.
// A frameless, always-on-top window that the window manager does not manage. Translucent with
// rounded corners when a compositing manager runs, else a shaped solid window;
// VELMORA_SOLID_PANEL=1 draws the background flat and opaque either way.
class SwitcherPanel : public QWidget {
    Q_OBJECT

public:
    // Reads `preferences` at each present(); asks `screens` whether a compositing manager runs
    // and for the main screen. Creates the native window and paints once off screen, so that the
    // first present() pays no font or style loading.
    SwitcherPanel(Preferences& preferences, std::shared_ptr<Screens> screens, QWidget* parent = nullptr);
    ~SwitcherPanel() override;

    // The pointer moved onto a cell other than the selected one.
    std::function<void(std::int64_t index)> onHover;
    // A cell was clicked outside its action buttons.
    std::function<void(std::int64_t index)> onClick;
    // An action button of a cell was clicked.
    std::function<void(std::int64_t index, CellAction action)> onAction;
    // The search text changed (UTF-8).
    std::function<void(const std::string& text)> onQueryChange;
    // Return, Escape, Tab, Shift-Tab or an arrow key in the search field.
    std::function<void(SwitcherCommand command)> onSearchCommand;
    // The panel lost the keyboard while searching.
    std::function<void()> onResignKey;

    // Badge text by normalised bundle path (DockBadges::read()); set before present().
    DockBadges::Badges badges;
    // Whether the panel may take the keyboard; set by the controller, with isSearching.
    bool keyable = false;
    // Whether search mode is on: present() then makes room for the search field.
    bool isSearching = false;

    // Lays the panel out for these entries (in display order) and shows it centred on `screen`'s
    // visible frame (coordinates as Screens gives them: window-server coordinates, which are
    // device pixels on X11; the panel converts them to Qt's), without taking focus. `showThumbnails`: window
    // images may be shown; `compact`: rows of icon and title instead of previews. Returns the layout used,
    // for moving the selection with the keyboard.
    GridLayout present(const WindowEntries& entries, std::int64_t selected, const Screen& screen,
        bool showThumbnails, bool compact);
    // Moves the selection, scrolls it into view and names it on the title line.
    void select(std::int64_t index);
    // Hides the panel, ends search mode and forgets the cells.
    void dismiss();
    // Starts search mode: sets keyable and isSearching, clears and shows the search field, and
    // takes the keyboard for it. Call present() again afterwards to make room for the field.
    void startSearch();

    // The pixel width window images should be captured at for the current thumbnail size.
    double thumbnailPixelSize() const;
    // The key-hint line for the current preferences, with the minimise key only while a listed
    // window can be minimised.
    std::string hintText(bool searching) const;
    // The hint text last shown by present().
    const std::string& defaultHint() const { return m_defaultHint; }

    // The grid, for setThumbnail() and cachedThumbnail.
    SwitcherGridView& gridView() { return *m_gridView; }
    SearchField& searchField() { return *m_searchField; }
    QLabel& hintLabel() { return *m_hintLabel; }
    QLabel& emptyLabel() { return *m_emptyLabel; }
    // The selected window's full name under the grid, shown while some title is cut in its cell.
    QLabel& titleLabel() { return *m_titleLabel; }
    // Where the bar that shows the grid scrolls is drawn (panel coordinates); none while the
    // whole grid is in view.
    std::optional<QRectF> scrollIndicator() const;
    QScrollArea& scrollView() { return *m_scrollView; }
    // Whether the background is drawn translucent with rounded corners (a compositing manager runs
    // and VELMORA_SOLID_PANEL is not set).
    bool isTranslucent() const { return m_isTranslucent; }
    const PanelColors& colors() const { return m_colors; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyAppearance();
    void showSelectedTitle();
    void startSearchKeyboard();
    void releaseSearchKeyboard();

    Preferences& m_preferences;
    std::shared_ptr<Screens> m_screens;
    bool m_isTranslucent = false;
    bool m_isSolid = false;
    PanelColors m_colors;
    std::optional<Screen> m_screen;
    // Qt's device pixel ratio on m_screen.
    double m_screenRatio = 1;
    std::string m_defaultHint;
    // Whether a window of the last present() can be minimised; true before any.
    bool m_canMinimize = true;
    QScrollArea* m_scrollView = nullptr;
    SwitcherGridView* m_gridView = nullptr;
    SearchField* m_searchField = nullptr;
    QLabel* m_hintLabel = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    // Where the platform shows floating windows itself; null where the panel is its own window.
    std::unique_ptr<OverlayWindow> m_overlay;
};

} // namespace velmora
