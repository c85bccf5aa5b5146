#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "app/ui/theme/palette.h"

struct _GSettings;
struct _GSettingsBackend;

namespace zelvo::ui {

// The desktop's own appearance setting: GNOME's GSettings key
// `org.gnome.desktop.interface` `color-scheme` ("prefer-dark",
// "prefer-light", "default"), read through GIO and followed as it changes.
// Where the schema or its key is not installed there is no setting.
//
// Main thread only (GIO delivers changes through the main context, which
// Qt's event loop runs).
class AppearanceSettingGio : public QObject {
  Q_OBJECT

public:
  static constexpr const char* kSchema = "org.gnome.desktop.interface";
  static constexpr const char* kKey = "color-scheme";

  // `backend` null reads the desktop's settings; tests pass a memory backend.
  explicit AppearanceSettingGio(_GSettingsBackend* backend = nullptr, const QString& schema = kSchema,
                                QObject* parent = nullptr);
  ~AppearanceSettingGio() override;
  AppearanceSettingGio(const AppearanceSettingGio&) = delete;
  AppearanceSettingGio& operator=(const AppearanceSettingGio&) = delete;

  std::optional<Appearance> setting() const { return setting_; }
  // Whether the schema with its key was found.
  bool available() const { return settings_ != nullptr; }

signals:
  void settingChanged();

private:
  static void onChanged(_GSettings* settings, const char* key, void* self);
  void read();

  _GSettings* settings_ = nullptr;
  std::optional<Appearance> setting_;
};

}  // namespace zelvo::ui
