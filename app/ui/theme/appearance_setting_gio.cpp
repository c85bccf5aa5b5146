// GIO first: its headers name struct members after a word Qt defines as a
// macro.
#include <gio/gio.h>

#include "app/ui/theme/appearance_setting_gio.h"

#include <memory>

#include "app/ui/theme/appearance.h"
#include "core/protocol/c_deleter.h"

namespace zelvo::ui {
namespace {

using SchemaPtr = std::unique_ptr<GSettingsSchema, CDeleter<g_settings_schema_unref>>;
using TextPtr = std::unique_ptr<gchar, CDeleter<g_free>>;

}  // namespace

AppearanceSettingGio::AppearanceSettingGio(GSettingsBackend* backend, const QString& schema, QObject* parent)
    : QObject(parent) {
  // g_settings_new aborts on a schema that is not installed: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  const QByteArray id = schema.toUtf8();
  SchemaPtr found(source ? g_settings_schema_source_lookup(source, id.constData(), TRUE) : nullptr);
  if (!found || !g_settings_schema_has_key(found.get(), kKey)) return;
  settings_ = g_settings_new_full(found.get(), backend, nullptr);
  g_signal_connect(settings_, "changed::color-scheme", G_CALLBACK(&AppearanceSettingGio::onChanged), this);
  read();
}

AppearanceSettingGio::~AppearanceSettingGio() {
  if (!settings_) return;
  g_signal_handlers_disconnect_by_data(settings_, this);
  g_object_unref(settings_);
}

void AppearanceSettingGio::onChanged(GSettings*, const char*, void* self) {
  auto* reader = static_cast<AppearanceSettingGio*>(self);
  const auto before = reader->setting_;
  reader->read();
  if (reader->setting_ != before) emit reader->settingChanged();
}

void AppearanceSettingGio::read() {
  // An enumeration key: its nick is the text form.
  TextPtr value(g_settings_get_string(settings_, kKey));
  setting_ = appearanceFromGnomeColorScheme(QString::fromUtf8(value ? value.get() : ""));
}

}  // namespace zelvo::ui
