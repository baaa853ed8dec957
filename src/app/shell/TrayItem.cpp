// The status item in the system tray and its menu.
#include "app/shell/TrayItem.h"

#include "core/KoreanTexts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace velmora {

namespace {

constexpr int imageSize = 18;

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The drawing's rectangles are given from the bottom-left corner, y upwards.
QRectF fromBottomLeft(qreal x, qreal y, qreal width, qreal height) {
    return QRectF(x, imageSize - y - height, width, height);
}

} // namespace

TrayItem::TrayItem(AppLanguage language, Actions actions)
    : m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>()) {
    const auto title = [language](const UiText& text) {
        return QString::fromStdString(Translations::text(text, language));
    };
    const auto call = [](const std::function<void()>& action) {
        return [action] {
            if (action)
                action();
        };
    };

    m_hint = m_menu->addAction(QString());
    m_hint->setEnabled(false);
    m_menu->addSeparator();
    QAction* settings
        = m_menu->addAction(title(UiTexts::settingsMenuItem), this, call(m_actions.showSettings));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_menu->addAction(title(UiTexts::permissionsMenuItem), this, call(m_actions.showPermissions));
    m_menu->addAction(title(UiTexts::checkForUpdates), this, call(m_actions.checkForUpdates));
    m_menu->addSeparator();
    m_menu->addAction(title(UiTexts::aboutVelmora), this, call(m_actions.showAbout));
    QAction* quit = m_menu->addAction(title(UiTexts::quitVelmora), this, call(m_actions.quit));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    updateHint();
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { updateHint(); });

    m_icon = new QSystemTrayIcon(trayIcon(), this);
    m_icon->setToolTip(QStringLiteral("Velmora"));
    m_icon->setContextMenu(m_menu.get());
    // A click opens the menu too: some trays send only that. On Wayland a menu needs a window of
    // the application to open from, and the tray's is not one (sway tiled the menu as a window
    // of its own, filling the screen): the click opens the settings there, and trays that draw
    // menus (StatusNotifierItem's exported menu) still show this one.
    const bool canPopUp = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    connect(m_icon, &QSystemTrayIcon::activated, this,
        [this, canPopUp](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger)
                return;
            if (canPopUp)
                m_menu->popup(QCursor::pos());
            else if (m_actions.showSettings)
                m_actions.showSettings();
        });
    m_icon->show();
}

TrayItem::~TrayItem() {
    m_icon->hide();
}

void TrayItem::updateHint() {
    m_hint->setText(m_actions.hint ? QString::fromStdString(m_actions.hint()) : QString());
}

QIcon TrayItem::trayIcon() {
    QIcon colour;
    // The tray asks for the size it shows; sharp at twice that for scaled desktops.
    for (const int side : {16, 22, 24, 32, 48, 64})
        colour.addPixmap(QPixmap::fromImage(colourImage(side)));
    return QIcon::fromTheme(QString::fromLatin1(themeIconName), colour);
}

QImage TrayItem::colourImage(int pixels) {
    // The drawing of data/icons/velmora-small.svg, on its 16-point grid.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 16.0, pixels / 16.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4a, 0x44, 0xd6));
    painter.drawRoundedRect(QRectF(0, 0, 16, 16), 3.5, 3.5);
    // The window behind, then the chosen one with its title bar and Tab arrow.
    painter.setBrush(QColor(255, 255, 255, 128));
    painter.drawRoundedRect(QRectF(6, 2, 8, 6), 1, 1);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(2, 5, 10, 9), 1.5, 1.5);
    QPainterPath titleBar;
    titleBar.addRoundedRect(QRectF(2, 5, 10, 4), 1.5, 1.5);
    painter.setBrush(QColor(0xf5, 0xa5, 0x24));
    painter.drawPath(titleBar.intersected([] {
        QPainterPath top;
        top.addRect(QRectF(2, 5, 10, 2));
        return top;
    }()));
    const QColor arrow(0x3b, 0x2f, 0xb8);
    painter.setBrush(arrow);
    painter.drawRect(QRectF(3, 9, 3, 2));
    painter.drawPolygon(QPolygonF({QPointF(5.5, 7), QPointF(8.5, 10), QPointF(5.5, 13)}));
    painter.drawRect(QRectF(9, 7, 1.5, 6));
    return image;
}

QPixmap TrayItem::image(const QColor& ink, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(imageSize, imageSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The window behind.
    painter.setPen(QPen(ink, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(fromBottomLeft(5.5, 6.5, 10, 8), 2));
    // A gap around the window in front, cut out of the outline.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(roundedRect(fromBottomLeft(2, 3, 10.5, 8.5).adjusted(-1.2, -1.2, 1.2, 1.2), 3));
    // The window in front.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(ink);
    painter.drawPath(roundedRect(fromBottomLeft(2, 3, 10.5, 8.5), 2.2));
    return pixmap;
}

QColor TrayItem::inkFor(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

} // namespace velmora
