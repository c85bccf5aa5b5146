// Marks that tell a state must stand out from what they sit on: at least
// 3:1 (the contrast ratio of graphical objects) in both appearances, for a
// switch that is off and for the tray's idle icon.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/desktop/tray_menu.h"
#include "tests/app/ui/dashboard_harness.h"
#include "tests/app/ui/dashboard_scenes.h"

namespace zelvo::ui {
namespace {

constexpr double kLeast = 3.0;

double channel(double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }

double luminance(const QColor& colour) {
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string name(const QColor& colour) { return colour.name().toStdString(); }

TEST(Contrast, TheRatioIsTheUsualOne) {
  EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(contrast(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
  EXPECT_NEAR(contrast(Qt::red, Qt::red), 1.0, 1e-9);
}

// Rendered as the dashboard draws it: the track of a switch that is off
// against the card around it.
TEST(Contrast, ASwitchThatIsOffStandsOutFromItsCard) {
  for (const auto appearance : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
    DashboardHarness view(appearance);
    ASSERT_NE(view.window, nullptr);
    scenes::idle(view.host);
    view.host.publishAllowInput(false);
    auto* off = view.find("allowInputSwitch");
    ASSERT_NE(off, nullptr);
    ASSERT_FALSE(off->property("checked").toBool());
    // The knob slides to the left; wait until it is there.
    auto* track = off->property("indicator").value<QQuickItem*>();
    ASSERT_TRUE(track && !track->childItems().isEmpty());
    ASSERT_TRUE(processUntil([&] { return track->childItems().first()->x() == 2; }));
    const QImage shot = view.grab();
    const QRectF rect = off->mapRectToScene(QRectF(0, 0, off->width(), off->height()));
    // The knob sits on the left while off; the track shows on the right.
    const QColor shown = shot.pixelColor(QPoint(int(rect.right()) - 6, int(rect.center().y())));
    const QColor card = shot.pixelColor(QPoint(int(rect.left()) - 4, int(rect.center().y())));
    EXPECT_EQ(card, view.palette()->surface());
    EXPECT_GE(contrast(shown, card), kLeast) << name(shown) << " on " << name(card);
  }
}

// The tray icon sits on the desktop's panel, whose shade follows the
// appearance: the palette's backgrounds and a mid-tone panel of each.
TEST(Contrast, TheIdleTrayIconStandsOutFromThePanel) {
  struct Case {
    const char* label;
    Appearance appearance;
    std::vector<QColor> panels;
  };
  const std::vector<Case> cases = {
      {"light",
       Appearance::light,
       {paletteColor(PaletteRole::canvas, Appearance::light), paletteColor(PaletteRole::surface, Appearance::light),
        paletteColor(PaletteRole::chip, Appearance::light), QColor(212, 212, 212)}},
      {"dark",
       Appearance::dark,
       {paletteColor(PaletteRole::canvas, Appearance::dark), paletteColor(PaletteRole::surface, Appearance::dark),
        paletteColor(PaletteRole::chip, Appearance::dark), QColor(64, 64, 64), Qt::black}},
  };
  FakeHostController host;
  AppUpdater updater(std::make_unique<FakeUpdateBackend>(), "0.1.0 (1)");
  KColor palette(false);
  TrayMenu tray(
      host, updater, [] {}, &palette);
  host.publishState(HostState::SharingState::idle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    palette.setAppearanceSetting(c.appearance);
    QSvgRenderer icon(tray.iconPath());
    ASSERT_TRUE(icon.isValid()) << tray.iconPath().toStdString();
    // Large enough that the strokes have fully covered pixels.
    QImage alone(88, 88, QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    {
      QPainter painter(&alone);
      icon.render(&painter);
    }
    for (const QColor& panel : c.panels) {
      SCOPED_TRACE(name(panel));
      QImage onPanel(alone.size(), QImage::Format_ARGB32_Premultiplied);
      onPanel.fill(panel);
      {
        QPainter painter(&onPanel);
        icon.render(&painter);
      }
      int marks = 0;
      double least = 21;
      for (int y = 0; y < alone.height(); ++y) {
        for (int x = 0; x < alone.width(); ++x) {
          if (qAlpha(alone.pixel(x, y)) != 255) continue;
          ++marks;
          least = std::min(least, contrast(onPanel.pixelColor(x, y), panel));
        }
      }
      EXPECT_GT(marks, 100);
      EXPECT_GE(least, kLeast);
    }
  }
}

}  // namespace
}  // namespace zelvo::ui
