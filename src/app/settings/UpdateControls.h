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

} // namespace velmora
