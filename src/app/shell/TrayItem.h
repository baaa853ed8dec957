// The status item in the system tray and its menu.
#pragma once

#include "core/Localization.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace velmora {

class TrayItem : public QObject {
public:
    struct Actions {
        std::function<void()> showSettings;
        std::function<void()> showPermissions;
        std::function<void()> checkForUpdates;
        std::function<void()> showAbout;
        std::function<void()> quit;
        // The text of the first, disabled line, asked for each time the menu is about to open.
        std::function<std::string()> hint;
    };

    // The menu is built in `language`; the icon is shown at once.
    TrayItem(AppLanguage language, Actions actions);
    ~TrayItem() override;

    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* icon() const { return m_icon; }
    // Sets the hint line's text; done before every opening of the menu.
    void updateHint();

    // The name under which an icon theme may give the tray its own icon.
    static constexpr const char* themeIconName = "velmora-tray";
    // The tray's icon: the theme's velmora-tray where it has one, else the application icon in
    // colour, which reads on dark and light panels alike.
    static QIcon trayIcon();
    // The application icon in colour, `pixels` square: the window cards on their tile.
    static QImage colourImage(int pixels);
    // The 18 × 18 glyph: a window outline behind a filled window, in `ink` on transparent.
    static QPixmap image(const QColor& ink, qreal devicePixelRatio);
    // Black on a light desktop, white on a dark one, as the palette's window colour says.
    static QColor inkFor(const QPalette& palette);

private:
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_hint = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
};

} // namespace velmora
