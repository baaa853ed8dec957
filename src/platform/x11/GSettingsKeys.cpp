// Single GSettings keys through GIO, which knows a user's own value from the default.
#include "platform/x11/GSettingsKeys.h"

#include "platform/x11/Command.h"

#include <gio/gio.h>
#include <memory>

namespace velmora::x11::GSettingsKeys {

namespace {

struct Unref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
    void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
    void operator()(GSettings* settings) const { g_object_unref(settings); }
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
    void operator()(gchar* text) const { g_free(text); }
};
template<typename T> using GPointer = std::unique_ptr<T, Unref>;

// The settings object and the key's description; both null when the schema or key is missing
// (GIO aborts the process on a missing schema, so it is looked up first).
struct OpenKey {
    GPointer<GSettings> settings;
    GPointer<GSettingsSchemaKey> key;
};

OpenKey open(const std::string& schemaId, const std::string& key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return {};
    GPointer<GSettingsSchema> schema(g_settings_schema_source_lookup(source, schemaId.c_str(), TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), key.c_str()))
        return {};
    OpenKey opened;
    opened.key.reset(g_settings_schema_get_key(schema.get(), key.c_str()));
    opened.settings.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
    return opened;
}

std::optional<UserValue> readUserValue(const std::string& schema, const std::string& key) {
    const OpenKey opened = open(schema, key);
    if (!opened.settings)
        return std::nullopt;
    GPointer<GVariant> value(g_settings_get_user_value(opened.settings.get(), key.c_str()));
    if (!value)
        return UserValue {};
    GPointer<gchar> text(g_variant_print(value.get(), TRUE));
    return UserValue {std::string(text.get())};
}

bool writeUserValue(
    const std::string& schema, const std::string& key, const std::optional<std::string>& text) {
    const OpenKey opened = open(schema, key);
    if (!opened.settings || !g_settings_is_writable(opened.settings.get(), key.c_str()))
        return false;
    GPointer<GVariant> value;
    if (text) {
        const GVariantType* type = g_settings_schema_key_get_value_type(opened.key.get());
        value.reset(g_variant_parse(type, text->c_str(), nullptr, nullptr, nullptr));
        if (!value || !g_settings_set_value(opened.settings.get(), key.c_str(), value.get()))
            return false;
    } else {
        g_settings_reset(opened.settings.get(), key.c_str());
    }
    // A write that dconf never stored (its service or the session bus gone) still reads back as
    // written until the sync has failed; after it, a fresh read shows what dconf holds.
    g_settings_sync();
    const OpenKey reread = open(schema, key);
    if (!reread.settings)
        return false;
    GPointer<GVariant> stored(g_settings_get_user_value(reread.settings.get(), key.c_str()));
    if (!value || !stored)
        return !value && !stored;
    return g_variant_equal(value.get(), stored.get());
}

} // namespace

std::optional<UserValue> userValue(const std::string& schema, const std::string& key) {
    return withDeadline<std::optional<UserValue>>([schema, key] {
        return readUserValue(schema, key);
    }).value_or(std::nullopt);
}

bool setUserValue(const std::string& schema, const std::string& key, const std::optional<std::string>& text) {
    return withDeadline<bool>([schema, key, text] {
        return writeUserValue(schema, key, text);
    }).value_or(false);
}

} // namespace velmora::x11::GSettingsKeys
