// The small window of an update check: checking, up to date, a new version with its notes, the
// download's progress, installing, or why nothing was installed.
#pragma once

#include "core/Localization.h"

#include <QDialog>
#include <QString>
#include <QUrl>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velmora {

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    // A window the user asked for takes the focus, and Return installs what it offers. One that a
    // scheduled check opens appears over whatever the user is typing into: it takes no focus, and
    // Return there puts the update off ("Later").
    enum class Opening { byUser, bySchedule };

    UpdateDialog(AppLanguage language, Opening opening, QWidget* parent = nullptr);

    enum class Stage { checking, upToDate, available, downloading, installing, failed };
    Stage stage() const { return m_stage; }

    void showChecking();
    void showUpToDate(const QString& currentVersion);
    // Without `canInstall` the version is announced and the package manager named instead.
    void showAvailable(
        const QString& newVersion, const QString& currentVersion, const QUrl& releaseNotes, bool canInstall);
    // `total` is negative while the size is unknown.
    void showDownloading(qint64 received, qint64 total);
    void showInstalling();
    void showFailed(const QString& headline, const QString& reason);

    QString message() const;
    QString detail() const;
    QPushButton* installButton() const { return m_install; }
    QPushButton* closeButton() const { return m_close; }
    QProgressBar* progressBar() const { return m_progress; }

    // Closing is refused while installing: the work is under way and cannot be called back.
    void reject() override;

signals:
    void installRequested();
    // Closing while downloading or checking abandons that work.
    void dismissed();

private:
    void setStage(Stage stage);

    AppLanguage m_language;
    Opening m_opening;
    Stage m_stage = Stage::checking;
    QLabel* m_message;
    QLabel* m_detail;
    QProgressBar* m_progress;
    QPushButton* m_install;
    QPushButton* m_close;
};

} // namespace velmora
