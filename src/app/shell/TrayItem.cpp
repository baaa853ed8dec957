// The status item in the system tray and its menu.
#include "app/shell/TrayItem.h"

#include "core/KoreanTexts.h"

#include <QApplication>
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

    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    m_icon = new QSystemTrayIcon(QIcon(image(inkFor(QApplication::palette()), ratio)), this);
    m_icon->setToolTip(QStringLiteral("Velmora"));
    m_icon->setContextMenu(m_menu.get());
    // A click opens the menu too: some trays send only that.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    m_icon->show();
}

TrayItem::~TrayItem() {
    m_icon->hide();
}

void TrayItem::updateHint() {
    m_hint->setText(m_actions.hint ? QString::fromStdString(m_actions.hint()) : QString());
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
