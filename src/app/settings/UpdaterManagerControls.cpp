// The application's updater as the settings window uses it.
#include "app/settings/UpdaterManagerControls.h"

#include "app/shell/UpdaterManager.h"

namespace velmora {

// Forwards the settings form's update calls to the updater and relays its `changed` signal to the
// registered observers, which read the new state back through the getters.
UpdaterManagerControls::UpdaterManagerControls(UpdaterManager& updater)
    : m_updater(updater) {
    m_connection = QObject::connect(&m_updater, &UpdaterManager::changed, [this] {
        // Iterates over a copy, so an observer may add or remove observers during the round
        // without invalidating the loop.
        const auto observers = m_observers;
        for (const auto& [id, observer] : observers)
            observer();
    });
}

UpdaterManagerControls::~UpdaterManagerControls() {
    // The lambda captures `this` and was connected without a context object, so Qt would not drop
    // the connection itself.
    QObject::disconnect(m_connection);
}

bool UpdaterManagerControls::canUpdate() const {
    return m_updater.canCheckForUpdates();
}

bool UpdaterManagerControls::automaticallyChecks() const {
    return m_updater.automaticallyChecksForUpdates();
}

// Calls no observer directly; they hear of it only through `changed`.
void UpdaterManagerControls::setAutomaticallyChecks(bool value) {
    m_updater.setAutomaticallyChecksForUpdates(value);
}

void UpdaterManagerControls::checkForUpdates() {
    m_updater.checkForUpdates();
}

UpdateControls::ObserverID UpdaterManagerControls::addObserver(std::function<void()> observer) {
    // Ids count up from 1 and are not reused, so 0 can mean no registration.
    const ObserverID id = m_nextObserverID++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void UpdaterManagerControls::removeObserver(ObserverID id) {
    // An unknown or already removed id is ignored.
    m_observers.erase(id);
}

} // namespace velmora
