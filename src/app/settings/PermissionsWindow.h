// The permissions window: what each permission is for, whether it is there, and a way to get it.
#pragma once

#include "app/settings/Permissions.h"
#include "core/Localization.h"

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace velmora {

// The explanation shown when "Allow…" cannot grant a permission because the system lacks
// `requirement`, in the installed wording (a display or window management is the compositor's on
// Wayland).
std::string missingRequirementText(PermissionRequirement requirement, AppLanguage language);

// Redraws whenever a permission changes. Its texts are in the language it was built in.
class PermissionsWindow : public QWidget {
public:
    PermissionsWindow(Permissions& permissions, AppLanguage language, std::function<void()> onDone,
        QWidget* parent = nullptr);
    ~PermissionsWindow() override;

    // Shows the explanation of what is missing; a message box over this window unless replaced.
    std::function<void(const QString& text)> showExplanation;
    // The "Relaunch" button; restarts the application unless replaced.
    std::function<void()> onRelaunch;

    QPushButton* doneButton() const { return m_done; }
    QPushButton* allowButton(Permission permission) const;
    QLabel* allowedLabel(Permission permission) const;

private:
    struct Row {
        QLabel* status = nullptr;
        QPushButton* allow = nullptr;
        QLabel* allowed = nullptr;
    };

    QWidget* makeRow(Row& row, const UiText& title, const UiText& detail, Permission permission);
    void ask(Permission permission);
    void refresh();

    Permissions& m_permissions;
    AppLanguage m_language;
    std::function<void()> m_onDone;
    Row m_accessibility;
    Row m_screenRecording;
    QPushButton* m_done = nullptr;
    Permissions::ObserverID m_observer = 0;
};

} // namespace velmora
