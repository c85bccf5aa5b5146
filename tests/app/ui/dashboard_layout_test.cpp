// The dashboard's layout under whatever name a peer sends and at the window
// widths a user has: every control stays inside its card and the window,
// and every "Forget" button can be clicked.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "core/link/device_name.h"
#include "tests/app/ui/dashboard_harness.h"
#include "tests/app/ui/dashboard_scenes.h"

namespace zelvo::ui {
namespace {

// How "Disconnect <name>" must show at every width tested: a short name
// whole, the longest name a peer may send elided; the others as they fit.
enum class Title { whole, elided, asItFits };

struct NameCase {
  const char* label;
  std::string name;
  Title disconnect;
};

const std::vector<NameCase>& names() {
  static const std::vector<NameCase> cases = {
      {"short", "Al", Title::whole},
      {"64 characters, no space", std::string(32, 'M') + std::string(32, 'W'), Title::elided},
      {"markup", "<b>x</b>", Title::whole},
      {"ampersands", "&&", Title::whole},
      {"Hebrew", "\u05D4\u05D0\u05D9\u05D9\u05E4\u05D5\u05DF \u05E9\u05DC \u05D3\u05E0\u05D4", Title::asItFits},
      {"emoji", "Ana's iPhone \U0001F4F1\U0001F389", Title::asItFits},
  };
  return cases;
}

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Inside, allowing for rounding of fractional positions.
bool contains(const QRectF& outer, const QRectF& inner) { return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner); }

std::string describe(const QQuickItem* item) {
  std::string text = item->metaObject()->className();
  if (!item->objectName().isEmpty()) text += " '" + item->objectName().toStdString() + "'";
  const QVariant shown = item->property("text");
  if (shown.isValid()) text += " \"" + shown.toString().toStdString() + "\"";
  const QRectF rect = sceneRect(item);
  text += " at " + std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " size " + std::to_string(rect.width()) +
          "x" + std::to_string(rect.height());
  return text;
}

// Every shown item under `root`.
QList<QQuickItem*> shownDescendants(QQuickItem* root) {
  QList<QQuickItem*> shown;
  QList<QQuickItem*> pending = root->childItems();
  while (!pending.isEmpty()) {
    QQuickItem* item = pending.takeFirst();
    if (!item->isVisible() || item->opacity() == 0) continue;
    if (item->width() > 0 && item->height() > 0) shown.append(item);
    pending.append(item->childItems());
  }
  return shown;
}

// Every shown item of `container` lies inside it, and no text paints past
// its own item.
void expectContained(QQuickItem* container) {
  const QRectF outer = sceneRect(container);
  for (QQuickItem* item : shownDescendants(container)) {
    EXPECT_TRUE(contains(outer, sceneRect(item))) << describe(item) << " is outside " << describe(container);
    if (item->inherits("QQuickText")) {
      EXPECT_LE(item->property("contentWidth").toDouble(), item->width() + 1) << describe(item) << " overflows";
    }
  }
}

void showLive(FakeHostController& host, const std::string& name) {
  scenes::sharingWithDevice(host);
  host.publishActiveDeviceName(name);
  host.publishDevices({scenes::device(name, 1, 3), scenes::device("Studio iPad", 2, 40)});
  host.publishLastEvent(isolatedName(name) + " connected");
}

void showIdle(FakeHostController& host, const std::string& name) {
  scenes::idle(host);
  host.publishDevices({scenes::device(name, 1, 3), scenes::device("Studio iPad", 2, 40)});
}

// Scrolls the dashboard until `item` is wholly in view.
void scrollIntoView(DashboardHarness& view, QQuickItem* item) {
  auto* scroll = view.find("scrollArea");
  ASSERT_NE(scroll, nullptr);
  auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(flickable, nullptr);
  const QRectF port = sceneRect(scroll);
  const QRectF target = sceneRect(item);
  if (contains(port, target)) return;
  const double most = std::max(0.0, flickable->property("contentHeight").toDouble() - flickable->height());
  const double contentY = flickable->property("contentY").toDouble() + target.center().y() - port.center().y();
  flickable->setProperty("contentY", std::clamp(contentY, 0.0, most));
  view.grab();
  EXPECT_TRUE(contains(port, sceneRect(item))) << describe(item) << " cannot be scrolled into view";
}

bool truncated(const QQuickItem* text) { return text->property("truncated").toBool(); }

// One dashboard, `width` wide, showing `show` with `name`.
void checkLayout(int width, void (*show)(FakeHostController&, const std::string&), const NameCase& nameCase) {
  const std::string& name = nameCase.name;
  DashboardHarness view(Appearance::light, QSize(width, 820));
  ASSERT_NE(view.window, nullptr);
  show(view.host, name);
  view.grab();

  const QRectF window(0, 0, view.window->width(), view.window->height());
  auto* header = view.find("header");
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(contains(window, sceneRect(header)));
  expectContained(header);
  for (const char* cardName : {"sharingCard", "permissionsCardLeft", "pairingCard", "devicesCard"}) {
    SCOPED_TRACE(cardName);
    auto* card = view.find(cardName);
    ASSERT_NE(card, nullptr);
    const QRectF rect = sceneRect(card);
    EXPECT_GE(rect.left(), window.left());
    EXPECT_LE(rect.right(), window.right());
    expectContained(card);
  }

  // A name that fits is shown whole (no elision from rounding its width).
  for (QQuickItem* text : view.findAll("deviceName")) {
    const QString shown = text->property("text").toString();
    if (shown.size() <= 13) {
      EXPECT_FALSE(text->property("truncated").toBool()) << describe(text);
    }
  }
  if (name.size() <= 2) {
    EXPECT_FALSE(truncated(view.find("statusText")));
  }
  // The short code and the whole pairing date, whatever the name beside.
  const auto details = view.findAll("deviceDetail");
  ASSERT_EQ(details.size(), 2);
  for (QQuickItem* detail : details) EXPECT_FALSE(truncated(detail)) << describe(detail);
  auto* disconnect = view.find("disconnectButton");
  ASSERT_NE(disconnect, nullptr);
  if (disconnect->isVisible() && nameCase.disconnect != Title::asItFits) {
    auto* title = disconnect->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(truncated(title), nameCase.disconnect == Title::elided) << describe(title);
  }

  // Each device's "Forget" can be brought on screen and answers a real click.
  const auto buttons = view.findAll("forgetButton");
  ASSERT_EQ(buttons.size(), 2);
  for (QQuickItem* button : buttons) {
    QQuickItem* row = button;
    while (row && !row->property("device").isValid()) row = row->parentItem();
    ASSERT_NE(row, nullptr);
    const std::string id = row->property("device").toMap().value("id").toString().toStdString();
    SCOPED_TRACE("forget " + id);
    scrollIntoView(view, button);
    const QPointF centre = sceneRect(button).center();
    EXPECT_TRUE(window.contains(centre));
    view.host.forgottenDevices.clear();
    QTest::mouseClick(view.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    EXPECT_EQ(view.host.forgottenDevices, std::vector<std::string>{id});
  }
}

TEST(DashboardLayout, EveryControlStaysInItsCardWhateverTheNameAndWidth) {
  struct State {
    const char* label;
    void (*show)(FakeHostController&, const std::string&);
  };
  const State states[] = {{"idle", showIdle}, {"live", showLive}};
  for (const int width : {760, 960}) {
    for (const State& state : states) {
      for (const NameCase& name : names()) {
        SCOPED_TRACE(std::to_string(width) + " wide, " + state.label + ", name " + name.label);
        checkLayout(width, state.show, name);
      }
    }
  }
}

}  // namespace
}  // namespace zelvo::ui
