// What the settings window needs of the updater: its automatic-check switch and the manual check.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>

namespace velmora {

// Used on the main thread only.
class UpdateControls {
public:
    using ObserverID = std::uint64_t;

    virtual ~UpdateControls() = default;

    // Whether this copy can update itself; a development build cannot, and its switch is disabled.
    virtual bool canUpdate() const = 0;
    // False when the copy cannot update itself.
    virtual bool automaticallyChecks() const = 0;
    // Applied where the copy can update itself; the observers are told in every case.
    virtual void setAutomaticallyChecks(bool value) = 0;
    // A check the user asked for, with the updater's own windows.
    virtual void checkForUpdates() = 0;

    // Called after the automatic-check flag was written; observers stay until removed.
    virtual ObserverID addObserver(std::function<void()> observer) = 0;
    virtual void removeObserver(ObserverID id) = 0;
};

// A development build: no updater runs, and a manual check says why.
class DevelopmentBuildUpdates final : public UpdateControls {
public:
    using Alert = std::function<void(const QString& message, const QString& informativeText)>;

    // `alert` shows the notice; by default a modal message box in front of everything.
    explicit DevelopmentBuildUpdates(Alert alert = {});

    bool canUpdate() const override { return false; }
    bool automaticallyChecks() const override { return false; }
    void setAutomaticallyChecks(bool value) override;
    // Shows "Development build" with "Automatic updates work only in the packaged app.".
    void checkForUpdates() override;
    ObserverID addObserver(std::function<void()> observer) override;
    void removeObserver(ObserverID id) override;

private:
    Alert m_alert;
    std::map<ObserverID, std::function<void()>> m_observers;
    ObserverID m_nextObserverID = 1;
};

} // namespace velmora
