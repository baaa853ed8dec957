// The application's updater as the settings window uses it.
#pragma once

#include "app/settings/UpdateControls.h"

#include <QObject>

namespace velmora {

class UpdaterManager;

// The application's updater: a packaged build's controller, or the development build's alert.
class UpdaterManagerControls final : public UpdateControls {
public:
    // `updater` must outlive this.
    explicit UpdaterManagerControls(UpdaterManager& updater);
    ~UpdaterManagerControls() override;

    bool canUpdate() const override;
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool value) override;
    void checkForUpdates() override;
    ObserverID addObserver(std::function<void()> observer) override;
    void removeObserver(ObserverID id) override;

private:
    UpdaterManager& m_updater;
    std::map<ObserverID, std::function<void()>> m_observers;
    ObserverID m_nextObserverID = 1;
    QMetaObject::Connection m_connection;
};

} // namespace velmora
