// The settings form: every preference in five sections, bound to `Preferences`, with settings
// export and import, launch at login, updates and the list of applications left out.
#pragma once

#include "app/settings/AutostartEntry.h"
#include "app/settings/UpdateControls.h"
#include "core/Localization.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmora {

class KeyRecorderButton;
class KeyboardLayout;
class Permissions;
class Preferences;
class RunningApplication;
class Screens;
class Workspace;

// What the form reaches besides the preferences.
struct SettingsServices {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<KeyboardLayout> keyboardLayout;
    // The screen-recording state and its request; must outlive the form.
    Permissions* permissions = nullptr;
    std::shared_ptr<UpdateControls> updates;
    AutostartEntry autostart;

    // The installed platform's facilities, these permissions and updates (the application's:
    // UpdaterManagerControls over UpdaterManager::shared()) and the user's autostart entry.
    static SettingsServices fromPlatform(Permissions& permissions, std::shared_ptr<UpdateControls> updates);
};

// Main thread only. Every control reads its value from the preferences when the form is drawn and
// writes it back when the user changes it; the form keeps no copy of a setting. The form redraws
// (texts, values, conditions) after every preference change, the language included, and whenever
// refresh() is called.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 540;
    static constexpr int height = 640;
    // The form scrolls: the window may be made lower than its height, down to this.
    static constexpr int minimumHeight = 320;

    SettingsView(Preferences& preferences, SettingsServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // Called with true while a key recorder records and false when it stops; see
    // KeyRecorderButton::onRecordingChange.
    std::function<void(bool isRecording)> onRecordingChange;
    // Shows what the system lacks when "Allow…" cannot grant screen recording (no settings pane
    // can); by default a message box beside the form.
    std::function<void(const QString& text)> showExplanation;

    // Draws the form from the preferences, the screens, the permission and the updater now.
    void refresh();
    // Reads the login state again, as when the form opens.
    void reloadLaunchAtLogin();

    // The result line of the last export or import, as shown; empty when there was none.
    QString transferMessage() const;

    void exportSettings();
    void importSettings();

signals:
    // After each redraw, so that the window can retitle itself.
    void refreshed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Choice {
        QString value;
        std::function<std::string(AppLanguage)> label;
    };

    struct RunningApp {
        QString name;
        QString bundleID;
        // One of its running objects, for the icon.
        std::shared_ptr<RunningApplication> app;
    };
    // The running ordinary applications with a bundle identifier that is not excluded, by name, each
    // once however many processes it runs in.
    std::vector<RunningApp> runningApps(const std::vector<std::string>& excluding) const;
    static QString appName(
        const std::vector<std::shared_ptr<RunningApplication>>& running, const std::string& bundleID);
    void setLaunchAtLogin(bool on);
    bool isScreenRecordingAllowed() const;
    void askForScreenRecording();
    void scheduleRefresh();

    QFormLayout* addSection(const UiText& title);
    QCheckBox* addSwitch(QFormLayout* form, const UiText& text, const char* name, std::function<bool()> read,
        std::function<void(bool)> write);
    QComboBox* addChoice(QFormLayout* form, const UiText& label, const char* name,
        std::vector<Choice> choices, std::function<QString()> read,
        std::function<void(const QString&)> write);
    QLabel* addNote(QFormLayout* form, const UiText& text, const char* name);
    QLabel* addLabel(const UiText& text);
    // The label of a form row, in the column shared by every section.
    QLabel* addRowLabel(const UiText& text);
    QPushButton* addButton(QWidget* parent, const UiText& text, const char* name);
    void buildShortcutSection();
    void buildWindowsSection();
    void buildAppearanceSection();
    void buildExcludedSection();
    void buildGeneralSection();
    void refreshExcludedRows(AppLanguage language);
    void fillRunningAppsMenu();

    Preferences& m_preferences;
    SettingsServices m_services;
    std::uint64_t m_preferencesObserver = 0;
    std::uint64_t m_permissionsObserver = 0;
    UpdateControls::ObserverID m_updatesObserver = 0;
    bool m_isRefreshScheduled = false;

    // Shown state of the login switch, read from the autostart entry.
    bool m_launchAtLogin = false;
    // A text of the interface, or the system's own description of an error.
    std::optional<std::variant<UiText, QString>> m_transferMessage;

    QVBoxLayout* m_sections = nullptr;
    // Each redraws one part of the form in the given language.
    std::vector<std::function<void(AppLanguage)>> m_updates;
    std::vector<QLabel*> m_rowLabels;
    KeyRecorderButton* m_allWindowsRecorder = nullptr;
    KeyRecorderButton* m_sameAppRecorder = nullptr;
    QFormLayout* m_excludedForm = nullptr;
    std::vector<QWidget*> m_excludedRows;
    // What the rows were drawn from: they are drawn again only when the list or the language
    // changed, or the form is shown again (the running applications name them).
    std::optional<std::pair<std::vector<std::string>, AppLanguage>> m_drawnExcluded;
    QToolButton* m_addFromRunningApps = nullptr;
};

} // namespace velmora
