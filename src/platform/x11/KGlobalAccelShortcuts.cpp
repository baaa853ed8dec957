// kglobalaccel's shortcuts over a private connection to the session bus, through GIO.
#include "platform/x11/KGlobalAccelShortcuts.h"

#include "platform/x11/Command.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <memory>

namespace velmora::x11::KGlobalAccelShortcuts {

namespace {

constexpr const char* service = "org.kde.kglobalaccel";
constexpr const char* servicePath = "/kglobalaccel";
constexpr const char* serviceInterface = "org.kde.KGlobalAccel";
constexpr const char* componentInterface = "org.kde.kglobalaccel.Component";
constexpr int callTimeoutMs = 2000;

struct Unref {
    void operator()(GDBusConnection* connection) const {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
    void operator()(GError* error) const { g_error_free(error); }
};
template<typename T> using GPointer = std::unique_ptr<T, Unref>;

// The session bus as its address names it. Unlike GIO's own lookup this never starts a bus
// (dbus-launch) where none runs, and a connection of its own never ends the process when the bus
// goes away, as the shared one does.
GPointer<GDBusConnection> connectSessionBus() {
    std::string address;
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && named[0]) {
        address = named;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        if (!std::filesystem::is_socket(socket, error))
            return nullptr;
        address = "unix:path=" + socket.string();
    } else {
        return nullptr;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection)
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    return GPointer<GDBusConnection>(connection);
}

// Never starts kglobalaccel: one that is not running holds no shortcut of a running desktop, and
// one started at the end of a session would outlive it.
GPointer<GVariant> call(GDBusConnection* connection, const char* path, const char* interface,
    const char* method, GVariant* parameters, const char* replyType) {
    return GPointer<GVariant>(
        g_dbus_connection_call_sync(connection, service, path, interface, method, parameters,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, nullptr));
}

GVariant* actionIdVariant(const ActionId& action) {
    const gchar* const names[] = {action.component.c_str(), action.action.c_str(),
        action.componentName.c_str(), action.actionName.c_str()};
    return g_variant_new_strv(names, 4);
}

// Whether the component has the action: kglobalaccel gives an unknown action the keys of one
// that is switched off.
bool hasAction(GDBusConnection* connection, const ActionId& action) {
    const GPointer<GVariant> component = call(connection, servicePath, serviceInterface, "getComponent",
        g_variant_new("(s)", action.component.c_str()), "(o)");
    if (!component)
        return false;
    const gchar* path = nullptr;
    g_variant_get(component.get(), "(&o)", &path);
    const GPointer<GVariant> names = call(
        connection, path, componentInterface, "shortcutNames", g_variant_new("(s)", "default"), "(as)");
    if (!names)
        return false;
    GPointer<GVariant> list(g_variant_get_child_value(names.get(), 0));
    gsize count = 0;
    const gchar** strings = g_variant_get_strv(list.get(), &count);
    const bool isFound
        = std::any_of(strings, strings + count, [&](const gchar* name) { return action.action == name; });
    g_free(strings);
    return isFound;
}

std::optional<Keys> readKeys(GDBusConnection* connection, const ActionId& action) {
    if (!hasAction(connection, action))
        return std::nullopt;
    const GPointer<GVariant> reply = call(connection, servicePath, serviceInterface, "shortcutKeys",
        g_variant_new("(@as)", actionIdVariant(action)), "(a(ai))");
    if (!reply)
        return std::nullopt;
    GPointer<GVariant> sequences(g_variant_get_child_value(reply.get(), 0));
    Keys keys;
    for (gsize index = 0; index < g_variant_n_children(sequences.get()); ++index) {
        GPointer<GVariant> sequence(g_variant_get_child_value(sequences.get(), index));
        GPointer<GVariant> combinations(g_variant_get_child_value(sequence.get(), 0));
        gsize count = 0;
        const auto* values = static_cast<const gint32*>(
            g_variant_get_fixed_array(combinations.get(), &count, sizeof(gint32)));
        KeySequence keySequence {};
        std::copy_n(values, std::min<gsize>(count, keySequence.size()), keySequence.begin());
        keys.push_back(keySequence);
    }
    return keys;
}

// The sequences that have a key, for comparing: kglobalaccel may keep an empty one in a list.
Keys withoutEmpty(Keys keys) {
    std::erase_if(keys, [](const KeySequence& sequence) { return sequence[0] == 0; });
    return keys;
}

bool writeKeys(GDBusConnection* connection, const ActionId& action, const Keys& keys) {
    if (!hasAction(connection, action))
        return false;
    GVariantBuilder sequences;
    g_variant_builder_init(&sequences, G_VARIANT_TYPE("a(ai)"));
    // Always four combinations: kglobalaccel reads that many and ends on a shorter one.
    for (const KeySequence& sequence : keys)
        g_variant_builder_add(&sequences, "(@ai)",
            g_variant_new_fixed_array(
                G_VARIANT_TYPE_INT32, sequence.data(), sequence.size(), sizeof(gint32)));
    const GPointer<GVariant> reply = call(connection, servicePath, serviceInterface, "setForeignShortcutKeys",
        g_variant_new("(@asa(ai))", actionIdVariant(action), &sequences), "()");
    if (!reply)
        return false;
    const std::optional<Keys> stored = readKeys(connection, action);
    return stored && withoutEmpty(*stored) == withoutEmpty(keys);
}

} // namespace

bool isOff(const Keys& keys) {
    return withoutEmpty(keys).empty();
}

std::optional<Keys> keys(const ActionId& action) {
    return withDeadline<std::optional<Keys>>([action]() -> std::optional<Keys> {
        const GPointer<GDBusConnection> connection = connectSessionBus();
        return connection ? readKeys(connection.get(), action) : std::nullopt;
    }).value_or(std::nullopt);
}

bool setKeys(const ActionId& action, const Keys& keys) {
    return withDeadline<bool>([action, keys] {
        const GPointer<GDBusConnection> connection = connectSessionBus();
        return connection && writeKeys(connection.get(), action, keys);
    }).value_or(false);
}

} // namespace velmora::x11::KGlobalAccelShortcuts
