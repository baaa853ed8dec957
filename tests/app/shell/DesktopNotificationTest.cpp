// Notices on the desktop, against a notification server of the test's own on a private session
// bus (the test runs under dbus-run-session).
#include "app/shell/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace velmora;

namespace {

constexpr auto service = "org.freedesktop.Notifications";
constexpr auto path = "/org/freedesktop/Notifications";

// Answers Notify with a notice number and keeps what it was asked to show.
class NotificationServer : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify"))
            return false;
        arguments = message.arguments();
        connection.send(message.createReply(QVariant::fromValue(7u)));
        return true;
    }
    QList<QVariant> arguments;
};

std::optional<bool> shownWithin(const QString& body, int milliseconds) {
    std::optional<bool> shown;
    showDesktopNotification(
        QStringLiteral("Velmora"), body, QStringLiteral("velmora"), [&](bool isShown) { shown = isShown; });
    QElapsedTimer clock;
    clock.start();
    while (!shown && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return shown;
}

TEST(DesktopNotificationTest, TheServerGetsTheNoticeOrItsAbsenceIsReported) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "run under dbus-run-session";

    // No server yet.
    EXPECT_EQ(shownWithin(QStringLiteral("nobody"), 8000), std::optional(false));

    // A server on its own connection, as a desktop has it.
    QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "server");
    NotificationServer server;
    ASSERT_TRUE(serverBus.registerVirtualObject(path, &server));
    ASSERT_TRUE(serverBus.registerService(service));
    EXPECT_EQ(shownWithin(QStringLiteral("Velmora runs without a tray icon."), 8000), std::optional(true));
    ASSERT_EQ(server.arguments.size(), 8);
    EXPECT_EQ(server.arguments[0].toString(), "Velmora");
    EXPECT_EQ(server.arguments[2].toString(), "velmora");
    EXPECT_EQ(server.arguments[3].toString(), "Velmora");
    EXPECT_EQ(server.arguments[4].toString(), "Velmora runs without a tray icon.");
    serverBus.unregisterService(service);
    QDBusConnection::disconnectFromBus("server");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
