// The settings window: the settings form in a window titled "Velmora Settings", shown on request.
#include "app/settings/SettingsWindow.h"

#include "app/settings/Preferences.h"

#include <QVBoxLayout>
#include <QWindow>

namespace velmora {

SettingsWindow::SettingsWindow(Preferences& preferences, SettingsServices services, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_view(new SettingsView(preferences, std::move(services), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(SettingsView::width, SettingsView::height);
    connect(m_view, &SettingsView::refreshed, this, &SettingsWindow::retitle);
    retitle();
}

void SettingsWindow::showAndRaise(bool takesFocus) {
    if (isVisible())
        m_view->reloadLaunchAtLogin();
    setAttribute(Qt::WA_ShowWithoutActivating, !takesFocus);
    // Left open on another desktop, the window is shown but not on screen, and window managers
    // refuse to activate it there: shown again, it opens where the user is.
    if (takesFocus && isVisible() && windowHandle() && !windowHandle()->isExposed())
        hide();
    show();
    showNormal();
    raise();
    if (takesFocus)
        activateWindow();
}

void SettingsWindow::retitle() {
    setWindowTitle(
        QString::fromStdString(Translations::text(UiTexts::settingsWindowTitle, Preferences::language())));
}

} // namespace velmora
