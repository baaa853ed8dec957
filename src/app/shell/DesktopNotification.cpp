// A notice on the desktop through the freedesktop notification server on the session bus.
#include "app/shell/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace velmora {

namespace {

constexpr int answerTimeoutMs = 5000;

} // namespace

void showDesktopNotification(const QString& summary, const QString& body, const QString& iconName,
    std::function<void(bool shown)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, [done = std::move(done)] { done(false); });
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    // Application name, no notice to replace, icon, texts, no actions, no hints, the server's own
    // expiry.
    notify << QStringLiteral("Velmora") << 0u << iconName << summary << body << QStringList() << QVariantMap()
           << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify, answerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [done = std::move(done)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            done(!finished->isError());
        });
}

} // namespace velmora
