/*
 * Checks the colour table, the choice between dark and light, and the route by which a desktop
 * preference reaches KColor over D-Bus. The first tests call plain functions or a KColor built
 * with false, and check results straight away. PortalTest puts a FakePortal on the session bus
 * under the portal's service name; a KColor built with true and an AppearancePortal then read from
 * it. Those answers come in through the event loop, so that test waits for a condition before it
 * checks a colour.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <functional>
#include <vector>

#include "app/ui/theme/appearance.h"
#include "app/ui/theme/appearance_portal.h"
#include "app/ui/theme/k_color.h"
#include "app/ui/theme/palette.h"
#include "tests/support/qt_event_wait.h"

namespace zelvo::ui {
namespace {

// One row ties a role to its two colours and to the KColor getter for it. The getter is a pointer
// to a const member function, so one loop can hold both paletteColor and the property to the same
// expected values.
struct ColorCase {
  const char* label;
  PaletteRole role;
  QColor dark;
  QColor light;
  QColor (KColor::*property)() const;
};

const std::vector<ColorCase>& colorCases() {
  static const std::vector<ColorCase> cases = {
      {"accent", PaletteRole::accent, QColor(227, 38, 26), QColor(244, 6, 6), &KColor::accent},
      {"canvas", PaletteRole::canvas, QColor(29, 29, 32), QColor(247, 247, 247), &KColor::canvas},
      {"surface", PaletteRole::surface, QColor(21, 21, 23), QColor(255, 255, 255), &KColor::surface},
      {"muted", PaletteRole::muted, QColor(134, 134, 140), QColor(134, 134, 134), &KColor::muted},
      {"secondaryText", PaletteRole::secondaryText, QColor(180, 180, 186), QColor(94, 94, 94), &KColor::secondaryText},
      {"hairline", PaletteRole::hairline, QColor(46, 46, 51), QColor(230, 230, 230), &KColor::hairline},
      {"ink", PaletteRole::ink, QColor(243, 243, 245), QColor(21, 21, 23), &KColor::ink},
      {"accentText", PaletteRole::accentText, QColor(255, 143, 134), QColor(196, 42, 30), &KColor::accentText},
      {"accentWash", PaletteRole::accentWash, QColor(42, 19, 18), QColor(255, 241, 240), &KColor::accentWash},
      {"chip", PaletteRole::chip, QColor(35, 35, 39), QColor(243, 243, 243), &KColor::chip},
      {"onAccent", PaletteRole::onAccent, QColor(255, 255, 255), QColor(255, 255, 255), &KColor::onAccent},
  };
  return cases;
}

TEST(Palette, EveryColourInBothAppearances) {
  // A role added to kPaletteRoles without a row above stops the test here; the loop walks the
  // rows, so it would pass the new role by.
  ASSERT_EQ(colorCases().size(), kPaletteRoles.size());
  KColor palette(false);
  for (const auto& c : colorCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(paletteColor(c.role, Appearance::dark), c.dark);
    EXPECT_EQ(paletteColor(c.role, Appearance::light), c.light);
    EXPECT_EQ(paletteColor(c.role, Appearance::dark).alpha(), 255);
    // One palette switches back and forth for all rows, so a getter that held on to the colour of
    // the previous setting would fail: accent has to go from (227, 38, 26) to (244, 6, 6).
    palette.setAppearanceSetting(Appearance::dark);
    EXPECT_EQ((palette.*c.property)(), c.dark);
    palette.setAppearanceSetting(Appearance::light);
    EXPECT_EQ((palette.*c.property)(), c.light);
  }
}

TEST(Palette, ChangingTheAppearanceAnnouncesItOnce) {
  KColor palette(false);
  // Gives the palette a known setting before the spy is attached, so this call is not counted. Of
  // the two below, the first goes from light to dark and the second changes nothing, which makes
  // the count 1.
  palette.setAppearanceSetting(Appearance::light);
  QSignalSpy changed(&palette, &KColor::changed);
  palette.setAppearanceSetting(Appearance::dark);
  palette.setAppearanceSetting(Appearance::dark);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(palette.dark());
}

// Where a row has a setting or a desktop preference, the sources ranked below it that are present
// point the other way, so the expected value can only come from the right source. An invalid
// QColor, as in the last row, says nothing about lightness and leaves light as the fallback.
TEST(Appearance, SettingThenDesktopThenPaletteLightness) {
  struct Case {
    const char* label;
    std::optional<Appearance> setting;
    std::optional<Appearance> desktop;
    QColor window;
    Appearance expected;
  };
  const QColor darkWindow(40, 40, 40);
  const QColor lightWindow(239, 239, 239);
  const std::vector<Case> cases = {
      {"the desktop setting wins over the portal", Appearance::light, Appearance::dark, darkWindow, Appearance::light},
      {"setting dark", Appearance::dark, std::nullopt, lightWindow, Appearance::dark},
      {"desktop prefers dark", std::nullopt, Appearance::dark, lightWindow, Appearance::dark},
      {"desktop prefers light", std::nullopt, Appearance::light, darkWindow, Appearance::light},
      {"dark palette", std::nullopt, std::nullopt, darkWindow, Appearance::dark},
      {"light palette", std::nullopt, std::nullopt, lightWindow, Appearance::light},
      {"nothing known", std::nullopt, std::nullopt, QColor(), Appearance::light},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(resolveAppearance(c.setting, c.desktop, c.window), c.expected);
  }
}

// Both 0, no preference, and a number with no meaning here, such as 7, give nullopt rather than a
// default, so that resolveAppearance can go on to the window colour.
TEST(Appearance, PortalValues) {
  EXPECT_EQ(appearanceFromColorScheme(0), std::nullopt);
  EXPECT_EQ(appearanceFromColorScheme(1), Appearance::dark);
  EXPECT_EQ(appearanceFromColorScheme(2), Appearance::light);
  EXPECT_EQ(appearanceFromColorScheme(7), std::nullopt);
}

// The desktop portal's Settings interface on the test session bus, answering
// Read with a colour scheme the test sets.
class FakePortal : public QDBusVirtualObject {
public:
  // The answer to the next Read. Assigning it directly sends no signal; announce does both.
  quint32 scheme = 0;
  // Counts each Read on the Settings interface, also one answered with an error.
  int reads = 0;

  // Returning false tells Qt that the message was not handled here; true means that a reply, be it
  // a value or an error, has been sent.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.portal.Settings" || message.member() != "Read") return false;
    ++reads;
    const auto args = message.arguments();
    if (args.size() != 2 || args[0].toString() != "org.freedesktop.appearance" ||
        args[1].toString() != "color-scheme") {
      connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
      return true;
    }
    // The portal wraps the value in a variant inside the variant reply.
    const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    // Scheme 1 thus travels as a variant holding a variant holding the number, and a reader has to
    // unwrap it twice. The signal in announce carries a single variant.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  // Stores the value before sending, so that a Read prompted by the signal gets the same answer.
  // Needs the connection opened by SetUp.
  void announce(quint32 value) {
    scheme = value;
    auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                             "SettingChanged");
    signal << QString("org.freedesktop.appearance") << QString("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    // Looks the connection up by name, so the signal leaves from the one that owns the portal's
    // service name.
    QDBusConnection(kConnection).send(signal);
  }

  static inline const QString kConnection = QStringLiteral("zelvo-fake-portal");
};

class PortalTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A connection of its own, like the real portal's process.
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, FakePortal::kConnection));
    ASSERT_TRUE(bus_->isConnected()) << "the tests need a session bus (scripts/with-services)";
    ASSERT_TRUE(bus_->registerVirtualObject("/org/freedesktop/portal/desktop", &portal_));
    // The name comes last: whoever sees it appear can already reach the object. This also fails if
    // another process owns the name.
    ASSERT_TRUE(bus_->registerService("org.freedesktop.portal.Desktop"));
  }
  // GoogleTest runs this even after a failed assertion in SetUp, which is why bus_ is filled
  // before the first one. The handle is dropped before disconnectFromBus because a connection
  // stays open while a QDBusConnection still refers to it.
  void TearDown() override {
    bus_->unregisterService("org.freedesktop.portal.Desktop");
    bus_->unregisterObject("/org/freedesktop/portal/desktop");
    bus_.reset();
    QDBusConnection::disconnectFromBus(FakePortal::kConnection);
  }

  // The bus is given only a pointer to this object, so it must live until TearDown has
  // unregistered it.
  FakePortal portal_;
  std::unique_ptr<QDBusConnection> bus_;
};

TEST_F(PortalTest, PaletteFollowsTheDesktopPreferenceAndItsChanges) {
  // Set before the palette exists, so that its first Read is already answered with dark. If the
  // wait fails, the number of reads tells a portal that was never asked from an answer that had no
  // effect.
  portal_.scheme = 1;
  KColor palette(true);
  ASSERT_TRUE(processEventsUntil([&] { return palette.dark(); })) << "reads: " << portal_.reads;
  EXPECT_EQ(palette.surface(), QColor(21, 21, 23));

  // No new palette is built: the running one has to turn light by itself.
  portal_.announce(2);
  ASSERT_TRUE(processEventsUntil([&] { return !palette.dark(); }));
  EXPECT_EQ(palette.surface(), QColor(255, 255, 255));

  // The setting outranks the desktop.
  palette.setAppearanceSetting(Appearance::dark);
  // Checked without waiting, as the setting takes effect within the call, while the portal still
  // answers 2, light.
  EXPECT_TRUE(palette.dark());

  // No preference leaves it to the palette. (One test: ctest runs each in
  // a process of its own, and only one can own the portal's name.)
  portal_.scheme = 0;
  // The assignment above sends no signal, so a new reader is built to ask. It waits for settled()
  // first, since an empty preference alone would not show that an answer had come.
  AppearancePortal reader;
  ASSERT_TRUE(processEventsUntil([&] { return reader.settled(); }));
  EXPECT_EQ(reader.preference(), std::nullopt);
}

}  // namespace
}  // namespace zelvo::ui
