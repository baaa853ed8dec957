// The settings window: the settings form in a window titled "Velmora Settings", shown on request.
#pragma once

#include "app/settings/SettingsView.h"

#include <QWidget>

namespace velmora {

// The application shell keeps one and calls showAndRaise() from the tray menu's "Settings…" and
// when a second launch asks for the settings. Closing the window hides it; the form stays.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(Preferences& preferences, SettingsServices services, QWidget* parent = nullptr);

    // Shows the window (reading the login state again) and brings it to the front; with `takesFocus`
    // it also gets the keyboard, without it the window the user is typing in keeps it.
    void showAndRaise(bool takesFocus = true);

    SettingsView& view() { return *m_view; }

private:
    void retitle();

    SettingsView* m_view;
};

} // namespace velmora
