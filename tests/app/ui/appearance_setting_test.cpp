// GIO first: its headers name struct members after a word Qt defines as a
// macro.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <optional>
#include <vector>

#include "app/ui/theme/appearance.h"
#include "app/ui/theme/appearance_setting_gio.h"
#include "app/ui/theme/k_color.h"
#include "core/protocol/c_deleter.h"
#include "tests/app/ui/ui_test_support.h"

namespace zelvo::ui {
namespace {

// Owns one GObject reference and drops it with g_object_unref.
template <typename T>
using ObjectPtr = std::unique_ptr<T, CDeleter<g_object_unref>>;

// Matching is exact and case-sensitive: "Prefer-Dark" and "dark" name no appearance, just like
// "default".
TEST(Appearance, GnomeColorSchemeTexts) {
  struct Case {
    const char* text;
    std::optional<Appearance> expected;
  };
  const std::vector<Case> cases = {
      {"prefer-dark", Appearance::dark}, {"prefer-light", Appearance::light},
      {"default", std::nullopt},         {"", std::nullopt},
      {"Prefer-Dark", std::nullopt},     {"dark", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(appearanceFromGnomeColorScheme(QString::fromUtf8(c.text)), c.expected);
  }
}

// The desktop's GSettings, held in memory: the real schema, its own values.
class AppearanceSettingTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(backend_);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    ASSERT_NE(source, nullptr);
    // Looked up first because g_settings_new_with_backend aborts the whole process when the schema
    // is not installed; this way the test fails with a message instead.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, AppearanceSettingGio::kSchema, TRUE);
    ASSERT_NE(schema, nullptr) << "needs the package gsettings-desktop-schemas";
    // The lookup returned a reference of its own, needed only for the check.
    g_settings_schema_unref(schema);
    desktop_.reset(g_settings_new_with_backend(AppearanceSettingGio::kSchema, backend_.get()));
  }

  // What the user picks in the desktop's own settings.
  void choose(const char* scheme) {
    ASSERT_TRUE(g_settings_set_string(desktop_.get(), AppearanceSettingGio::kKey, scheme)) << scheme;
  }

  // Shared by desktop_ and by the readers and palettes under test, which is how a value written by
  // choose() reaches them.
  ObjectPtr<GSettingsBackend> backend_{g_memory_settings_backend_new()};
  ObjectPtr<GSettings> desktop_;
};

// Each scheme is written before the reader and palette are built, so this covers the value read at
// construction. "default" yields nullopt, and the palette must then match one built without the
// setting.
TEST_F(AppearanceSettingTest, TheDesktopSettingDecidesWhenItNamesAnAppearance) {
  // Without the setting the palette follows what else the desktop says.
  const Appearance withoutSetting = KColor(false).appearance();
  struct Case {
    const char* scheme;
    std::optional<Appearance> setting;
    Appearance shown;
  };
  const std::vector<Case> cases = {
      {"prefer-dark", Appearance::dark, Appearance::dark},
      {"prefer-light", Appearance::light, Appearance::light},
      {"default", std::nullopt, withoutSetting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    choose(c.scheme);
    AppearanceSettingGio reader(backend_.get());
    EXPECT_TRUE(reader.available());
    EXPECT_EQ(reader.setting(), c.setting);
    KColor palette(true, backend_.get());
    EXPECT_EQ(palette.appearance(), c.shown);
  }
}

// The palette is built once and outlives the changes, so it has to pick them up by itself.
// Starting from light makes the first switch a real change.
TEST_F(AppearanceSettingTest, ThePaletteFollowsChangesOfTheSetting) {
  choose("prefer-light");
  KColor palette(true, backend_.get());
  ASSERT_FALSE(palette.dark());
  QSignalSpy changed(&palette, &KColor::changed);

  choose("prefer-dark");
  // The change may come through the event loop, so the test waits for it instead of checking at
  // once.
  ASSERT_TRUE(processUntil([&] { return palette.dark(); }));
  EXPECT_EQ(palette.canvas(), QColor(29, 29, 32));
  // One switch of the scheme emits the signal once, however many colours it alters.
  EXPECT_EQ(changed.count(), 1);

  choose("prefer-light");
  ASSERT_TRUE(processUntil([&] { return !palette.dark(); }));
  EXPECT_EQ(palette.canvas(), QColor(247, 247, 247));
}

TEST_F(AppearanceSettingTest, AMissingSchemaIsNoSetting) {
  // An unknown schema name must leave a usable object that reports itself unavailable, not end the
  // process.
  AppearanceSettingGio reader(backend_.get(), QStringLiteral("org.zelvo.no-such-schema"));
  EXPECT_FALSE(reader.available());
  EXPECT_EQ(reader.setting(), std::nullopt);
}

}  // namespace
}  // namespace zelvo::ui
