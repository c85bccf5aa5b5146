/*
 * Checks the functions that turn state and numbers into the dashboard's and the tray menu's texts,
 * symbols and fonts. Most tests run a table of cases, each under SCOPED_TRACE so that a failure
 * names its row. No window is needed: the inputs are plain values, and the seconds left are passed
 * in, so the results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <optional>
#include <string>
#include <vector>

#include "app/ui/texts/display_texts.h"
#include "app/ui/texts/status_texts.h"
#include "app/ui/texts/time_texts.h"
#include "app/ui/texts/version_text.h"
#include "app/ui/texts/view_texts.h"
#include "app/ui/theme/font_faces.h"

namespace zelvo::ui {
namespace {

// Stands for no connected device, which differs from a device with an empty name.
const std::optional<QString> none;
std::optional<QString> name(const char* text) { return QString::fromUtf8(text); }

// One state and device with the three results expected from it: the dashboard line, the menu line
// and the tray icon.
struct StatusCase {
  const char* label;
  SharingState state;
  std::optional<QString> device;
  const char* dashboard;
  const char* menu;
  TrayIcon icon;
};

// The name counts only while sharing, so one left over in the idle state is ignored. The menu is
// coarser than the dashboard: starting and error both read "Not sharing" there. Spaces, quotes and
// tags in a name pass through unchanged between the isolating marks.
TEST(StatusTexts, FollowTheSharingStateAndTheDevice) {
  const std::vector<StatusCase> cases = {
      {"idle", SharingState::idle, none, "Not sharing", "Not sharing", TrayIcon::idle},
      {"idle with a stale name", SharingState::idle, name("Ana"), "Not sharing", "Not sharing", TrayIcon::idle},
      {"starting", SharingState::starting, none, "Starting\u2026", "Not sharing", TrayIcon::idle},
      {"sharing, nobody yet", SharingState::sharing, none, "Sharing \u00B7 waiting",
       "Sharing \u00B7 waiting for iPhone", TrayIcon::sharing},
      {"sharing with a device", SharingState::sharing, name("Ana's iPhone"), "Live \u00B7 \u2068Ana's iPhone\u2069",
       "Sharing \u00B7 \u2068Ana's iPhone\u2069", TrayIcon::sharing},
      {"a name inserted unchanged", SharingState::sharing, name("  \"<b>x</b>\"  "),
       "Live \u00B7 \u2068  \"<b>x</b>\"  \u2069", "Sharing \u00B7 \u2068  \"<b>x</b>\"  \u2069", TrayIcon::sharing},
      {"error", SharingState::error, none, "Needs attention", "Not sharing", TrayIcon::idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(dashboardStatusText(c.state, c.device), QString::fromUtf8(c.dashboard));
    EXPECT_EQ(menuStatusText(c.state, c.device), QString::fromUtf8(c.menu));
    EXPECT_EQ(trayIconFor(c.state), c.icon);
  }
}

TEST(StatusTexts, DisconnectButtonNamesTheDevice) {
  EXPECT_EQ(disconnectButtonTitle(name("Ana's iPad")), QString::fromUtf8("Disconnect \u2068Ana's iPad\u2069"));
  EXPECT_EQ(disconnectButtonTitle(none), "Disconnect device");
}

// Fractions are cut, not rounded: 1512.5 gives 1512 and 799.999 gives 799. Infinity and NaN have
// no whole number to convert to and must come out as 0.
TEST(DisplayTexts, SizeLineDropsTheFraction) {
  struct Case {
    const char* label;
    double width, height;
    std::int64_t pixelWidth, pixelHeight;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"retina", 1512.5, 982, 3024, 1964, "1512\u00D7982 pt \u00B7 3024\u00D71964 px"},
      {"plain", 1920, 1080, 1920, 1080, "1920\u00D71080 pt \u00B7 1920\u00D71080 px"},
      {"fraction near the next", 799.999, 599.9, 800, 600, "799\u00D7599 pt \u00B7 800\u00D7600 px"},
      {"zero", 0, 0, 0, 0, "0\u00D70 pt \u00B7 0\u00D70 px"},
      {"not finite", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1, 1,
       "0\u00D70 pt \u00B7 1\u00D71 px"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(displaySizeLine(c.width, c.height, c.pixelWidth, c.pixelHeight), QString::fromUtf8(c.expected));
  }
}

// Looks for "ipad" anywhere in the name, in upper or lower case, so "xiPadx" matches and "i Pad"
// does not. Anything else, even an empty name, gets the phone symbol.
TEST(DisplayTexts, SymbolsForDisplaysAndDevices) {
  EXPECT_EQ(displaySymbol(0), "checkerboard.rectangle");
  EXPECT_EQ(displaySymbol(1), "display");
  struct Case {
    const char* name;
    const char* symbol;
  };
  const std::vector<Case> cases = {
      {"Ana's iPad", "ipad"},     {"IPAD mini", "ipad"}, {"my ipad", "ipad"}, {"xiPadx", "ipad"},
      {"Ana's iPhone", "iphone"}, {"Pixel 8", "iphone"}, {"", "iphone"},      {"i Pad", "iphone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deviceSymbol(QString::fromUtf8(c.name), QLocale::c()), QString::fromUtf8(c.symbol));
  }
}

TEST(DisplayTexts, DeviceDetailShowsCodeAndDate) {
  // A fixed moment in UTC. The expected date is converted to local time below, so the test holds
  // in any time zone, also where noon UTC falls on another day.
  const QDateTime paired(QDate(2025, 3, 7), QTime(12, 0), Qt::UTC);
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  const QString line = deviceDetailLine("123 456", paired, locale);
  EXPECT_TRUE(line.startsWith(QString::fromUtf8("123 456 \u00B7 paired "))) << line.toStdString();
  EXPECT_EQ(line.mid(QString::fromUtf8("123 456 \u00B7 paired ").size()),
            locale.toString(paired.toLocalTime().date(), QLocale::ShortFormat));
  // A colon would mean that a time had slipped in, as the short US date has none.
  EXPECT_FALSE(line.contains(":")) << "no time of day: " << line.toStdString();
}

// Shared by the pairing and the approval line, which differ in their words but treat the seconds
// alike.
struct ExpiryCase {
  const char* label;
  double secondsLeft;
  const char* text;
  bool urgent;
};

// Seconds lose their fraction before they are shown, so 125.9 reads 2:05 and 0.5 is already
// expired. The line turns urgent at 20, not at 21. Minutes do not roll over into hours: 3661
// seconds are 61 minutes and 1 second, shown as 61:01.
TEST(TimeTexts, PairingExpiryLine) {
  const std::vector<ExpiryCase> cases = {
      {"two minutes", 120, "Expires in 2:00", false},
      {"125 s", 125, "Expires in 2:05", false},
      {"fraction dropped", 125.9, "Expires in 2:05", false},
      {"21 s is calm", 21, "Expires in 0:21", false},
      {"20 s is urgent", 20, "Expires in 0:20", true},
      {"one second", 1, "Expires in 0:01", true},
      {"half a second", 0.5, "Expired", true},
      {"zero", 0, "Expired", true},
      {"past", -30, "Expired", true},
      {"long", 3661, "Expires in 61:01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(expiryLine(c.secondsLeft), (ExpiryLine{QString::fromUtf8(c.text), c.urgent}));
  }
}

// Follows the same limits: 21.2 shows as 0:21 and is calm, 20 is urgent, and 0.9 has no whole
// second left.
TEST(TimeTexts, ApprovalValidityLine) {
  const std::vector<ExpiryCase> cases = {
      {"just asked", 55, "Answer within 0:55", false}, {"calm", 21.2, "Answer within 0:21", false},
      {"urgent", 20, "Answer within 0:20", true},      {"last second", 0.9, "Expired", true},
      {"deadline passed", -1, "Expired", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(approvalValidityLine(c.secondsLeft), (ExpiryLine{QString::fromUtf8(c.text), c.urgent}));
  }
}

// The number shown never drops below zero: 59.99 gives 59, while a time already passed and NaN
// both give 0.
TEST(TimeTexts, DisconnectCountdown) {
  struct Case {
    const char* label;
    double secondsLeft;
    int shown;
  };
  const std::vector<Case> cases = {
      {"a minute", 60, 60}, {"fraction dropped", 59.99, 59},   {"one", 1, 1}, {"below one", 0.4, 0},
      {"passed", -5, 0},    {"not a number", std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(
        countdownText(c.secondsLeft),
        QString("The iPhone lost its connection. Turning the display off in %1 s unless it reconnects.").arg(c.shown));
  }
}

// An empty build number counts as missing, just like one that is not set.
TEST(VersionText, MissingPartsShowAQuestionMark) {
  EXPECT_EQ(versionText(QString("1.4.2"), QString("57")), "1.4.2 (57)");
  EXPECT_EQ(versionText(QString("1.4.2"), std::nullopt), "1.4.2 (?)");
  EXPECT_EQ(versionText(QString("1.4.2"), QString()), "1.4.2 (?)");
  EXPECT_EQ(versionText(std::nullopt, std::nullopt), "? (?)");
}

// The three lightest weights fall back to Regular. The mono family has just two faces here, so
// semibold and bold take Medium, while heavy and black take Regular.
TEST(FontFaces, WeightsChooseTheFaces) {
  struct Case {
    FontWeight weight;
    const char* geist;
    const char* mono;
  };
  const std::vector<Case> cases = {
      {FontWeight::ultraLight, "Geist-Regular", "GeistMono-Regular"},
      {FontWeight::thin, "Geist-Regular", "GeistMono-Regular"},
      {FontWeight::light, "Geist-Regular", "GeistMono-Regular"},
      {FontWeight::regular, "Geist-Regular", "GeistMono-Regular"},
      {FontWeight::medium, "Geist-Medium", "GeistMono-Medium"},
      {FontWeight::semibold, "Geist-SemiBold", "GeistMono-Medium"},
      {FontWeight::bold, "Geist-Bold", "GeistMono-Medium"},
      {FontWeight::heavy, "Geist-Black", "GeistMono-Regular"},
      {FontWeight::black, "Geist-Black", "GeistMono-Regular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geist);
    EXPECT_EQ(geistFace(c.weight), c.geist);
    EXPECT_EQ(geistMonoFace(c.weight), c.mono);
  }
}

// Matched by name, not by place in a list: in Qt Thin is the lightest weight and ExtraLight comes
// next, and they map to thin and ultraLight.
TEST(FontFaces, QtWeightsMapToTheNamedOnes) {
  struct Case {
    int qt;
    FontWeight weight;
  };
  const std::vector<Case> cases = {
      {QFont::Thin, FontWeight::thin},     {QFont::ExtraLight, FontWeight::ultraLight},
      {QFont::Light, FontWeight::light},   {QFont::Normal, FontWeight::regular},
      {QFont::Medium, FontWeight::medium}, {QFont::DemiBold, FontWeight::semibold},
      {QFont::Bold, FontWeight::bold},     {QFont::ExtraBold, FontWeight::heavy},
      {QFont::Black, FontWeight::black},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qt);
    EXPECT_EQ(fontWeightFromQt(c.qt), c.weight);
  }
}

TEST(FontFaces, FaceFontsCarryFamilyWeightAndSize) {
  struct Case {
    const char* face;
    const char* family;
    QFont::Weight weight;
  };
  const std::vector<Case> cases = {
      {"Geist-Regular", "Geist", QFont::Normal},
      {"Geist-Medium", "Geist", QFont::Medium},
      {"Geist-SemiBold", "Geist", QFont::DemiBold},
      {"Geist-Bold", "Geist", QFont::Bold},
      {"Geist-Black", "Geist", QFont::Black},
      {"GeistMono-Regular", "Geist Mono", QFont::Normal},
      {"GeistMono-Medium", "Geist Mono", QFont::Medium},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    const QFont font = fontForFace(c.face, 15);
    EXPECT_EQ(font.family(), c.family);
    EXPECT_EQ(font.weight(), c.weight);
    // The size is set in pixels, not points; a font sized in points would report -1 here.
    EXPECT_EQ(font.pixelSize(), 15);
  }
}

// The cells come in a fixed order, and the codec is written in capitals. The nine rejected inputs
// get no cell and are not mixed into the 41 inputs.
TEST(ViewTexts, StatisticsCells) {
  ViewTexts texts;
  const QVariantMap stats{{"sent", 1200}, {"dropped", 3}, {"inputs", 41}, {"rejectedInputs", 9}, {"codec", "hevc"}};
  const auto cells = texts.statsCells(stats, QVariant(47820));
  const std::vector<std::pair<QString, QString>> expected = {
      {"CODEC", "HEVC"}, {"FRAMES", "1200"}, {"DROPPED", "3"}, {"INPUTS", "41"}, {"PORT", "47820"}};
  ASSERT_EQ(cells.size(), static_cast<qsizetype>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto cell = cells[static_cast<qsizetype>(i)].toMap();
    EXPECT_EQ(cell["label"].toString(), expected[i].first);
    EXPECT_EQ(cell["value"].toString(), expected[i].second);
  }
  // Without a port its cell still appears and shows a dash, so the row keeps its shape. The dash
  // given as the codec passes through the change to capitals as it is.
  const auto noPort = texts.statsCells(QVariantMap{{"codec", QString::fromUtf8("\u2013")}}, QVariant());
  EXPECT_EQ(noPort.last().toMap()["value"].toString(), QString::fromUtf8("\u2013"));
  EXPECT_EQ(noPort.first().toMap()["value"].toString(), QString::fromUtf8("\u2013"));
}

// Ready means both permissions granted and no relaunch due. The second to fourth rows each break
// one of these conditions, the last breaks all of them.
TEST(ViewTexts, PermissionsReadyNeedsAllThree) {
  ViewTexts texts;
  struct Case {
    bool screen, relaunch, accessibility, ready;
  };
  const std::vector<Case> cases = {
      {true, false, true, true},   {false, false, true, false}, {true, true, true, false},
      {true, false, false, false}, {false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.screen << c.relaunch << c.accessibility);
    EXPECT_EQ(texts.permissionsReady(c.screen, c.relaunch, c.accessibility), c.ready);
  }
}

}  // namespace
}  // namespace zelvo::ui
