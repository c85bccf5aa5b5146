/*
 * Drives the dashboard through a fake host controller and checks what the window then shows. The
 * DashboardView tests publish state, look items up by object name and read their visibility, text
 * or place; for the other direction they emit a button's signal or send a key and read the calls
 * the fake recorded. ApprovalSheetView adds the approval presenter with a clock the test moves by
 * hand, so the guard on the Return key needs no real waiting. The screenshot tests build their own
 * harness for each picture, so no state passes from one scene to the next.
 */
#include <gtest/gtest.h>

#include <zbar.h>
#include <QDir>
#include <QTest>
#include <QTextLayout>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/approval_presenter.h"
#include "core/link/device_name.h"
#include "tests/app/ui/dashboard_harness.h"
#include "tests/app/ui/dashboard_scenes.h"

namespace zelvo::ui {
namespace {

using Answer = FakeHostController::Answer;

// The text of every QR code found in a picture.
std::vector<std::string> decodeQr(const QImage& picture) {
  // The scanner is given "Y800" below, which means one grey byte for each pixel, so the picture
  // must be in that form first.
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  std::vector<unsigned char> pixels;
  pixels.reserve(static_cast<std::size_t>(gray.width() * gray.height()));
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* line = gray.constScanLine(y);
    pixels.insert(pixels.end(), line, line + gray.width());
  }
  zbar::ImageScanner scanner;
  // The order matters: the first call turns every kind of code off, the second turns QR back on.
  // Swapped, nothing would be read.
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::Image image(static_cast<unsigned>(gray.width()), static_cast<unsigned>(gray.height()), "Y800", pixels.data(),
                    pixels.size());
  scanner.scan(image);
  std::vector<std::string> texts;
  for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol) texts.push_back(symbol->get_data());
  // The pixels belong to the vector, so the image lets go of them before both are destroyed. The
  // texts are already copied.
  image.set_data(nullptr, 0);
  return texts;
}

// The item's place in window coordinates, rounded outwards to whole pixels. An item 180 wide that
// starts at 10.5 gives 10 to 191, so 181 pixels; a size check on the result therefore also notices
// an item that sits between pixels.
QRect sceneRect(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

// Google Test builds a new fixture for each test, so every test has its own window and its own
// host with its own call records.
class DashboardView : public ::testing::Test {
protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can use the window
  // without checking it.
  void SetUp() override { ASSERT_NE(view_.window, nullptr) << "the dashboard did not load"; }
  DashboardHarness view_;
};

// The card has two places and must show in just one of them. It goes to the top unless screen
// recording and accessibility are granted and no relaunch is due, so a granted screen permission
// that still needs a relaunch counts as not ready.
TEST_F(DashboardView, PermissionsCardMovesWithReadiness) {
  struct Case {
    const char* label;
    bool screen, relaunch, accessibility;
    bool atTop;
  };
  const std::vector<Case> cases = {
      {"everything granted", true, false, true, false},
      {"no screen recording", false, false, true, true},
      {"relaunch needed", true, true, true, true},
      {"no accessibility", true, false, false, true},
  };
  scenes::idle(view_.host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    view_.host.publishScreenPermission(c.screen);
    view_.host.publishNeedsRelaunch(c.relaunch);
    view_.host.publishAccessibility(c.accessibility);
    EXPECT_EQ(view_.showing("permissionsCardTop"), c.atTop);
    EXPECT_EQ(view_.showing("permissionsCardLeft"), !c.atTop);
    // Ready: the "All set" pill in the card that is shown.
    bool pillShown = false;
    // An item inside a hidden parent reports itself as not visible, so a pill in the hidden card
    // does not count here.
    for (auto* pill : view_.findAll("allSetPill")) pillShown |= pill->isVisible();
    EXPECT_EQ(pillShown, !c.atTop);
  }
}

// The prompt shows when there are no displays or a relaunch is due. The relaunch alone picks the
// button: restart if it is due, allow if not.
TEST_F(DashboardView, ScreenRecordingPromptConditions) {
  struct Case {
    const char* label;
    bool hasDisplays;
    bool relaunch;
    bool prompt;
    bool restart;
  };
  const std::vector<Case> cases = {
      {"displays known", true, false, false, false},
      {"no displays", false, false, true, false},
      {"relaunch with displays", true, true, true, true},
      {"relaunch without displays", false, true, true, true},
  };
  scenes::idle(view_.host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An earlier case may have emptied the display list, so a case with displays publishes the
    // whole idle scene again.
    if (c.hasDisplays) {
      scenes::idle(view_.host);
    } else {
      view_.host.publishDisplays({});
    }
    // Must come after the idle scene, which publishes false for the relaunch and would undo the
    // value of the "relaunch with displays" case.
    view_.host.publishNeedsRelaunch(c.relaunch);
    EXPECT_EQ(view_.showing("screenRecordingPrompt"), c.prompt);
    if (!c.prompt) continue;
    EXPECT_EQ(view_.showing("restartButton"), c.restart);
    EXPECT_EQ(view_.showing("allowScreenRecordingButton"), !c.restart);
  }
}

TEST_F(DashboardView, SharingControlsFollowTheStateAndTheDevice) {
  scenes::idle(view_.host);
  EXPECT_TRUE(view_.showing("startSharingButton"));
  EXPECT_FALSE(view_.showing("stopSharingButton"));
  EXPECT_FALSE(view_.showing("disconnectButton"));
  EXPECT_FALSE(view_.showing("statsRow"));
  EXPECT_EQ(view_.find("statusText")->property("text").toString(), "Not sharing");

  // The host's message must reach the notice word for word, while the status line shows a fixed
  // text of its own.
  view_.host.publishState(HostState::SharingState::error, "The port is taken.");
  EXPECT_TRUE(view_.showing("errorNotice"));
  EXPECT_EQ(view_.find("errorNotice")->property("text").toString(), "The port is taken.");
  EXPECT_EQ(view_.find("statusText")->property("text").toString(), "Needs attention");

  // Comes straight from the error state, so this also checks that the notice goes away once
  // sharing starts.
  scenes::sharingWithDevice(view_.host);
  EXPECT_FALSE(view_.showing("errorNotice"));
  EXPECT_TRUE(view_.showing("stopSharingButton"));
  EXPECT_FALSE(view_.showing("startSharingButton"));
  EXPECT_TRUE(view_.showing("statsRow"));
  // U+2068 and U+2069 are invisible marks that isolate the name, so that a right-to-left name
  // cannot reorder the words around it.
  EXPECT_EQ(view_.find("disconnectButton")->property("text").toString(),
            QString::fromUtf8("Disconnect \u2068Ana's iPhone\u2069"));
  EXPECT_EQ(view_.find("statusText")->property("text").toString(),
            QString::fromUtf8("Live \u00B7 \u2068Ana's iPhone\u2069"));

  // Emits the signal directly, which runs the button's handler without a mouse. The test thus
  // covers what the button does, not whether a pointer can reach it.
  QMetaObject::invokeMethod(view_.find("disconnectButton"), "clicked");
  QMetaObject::invokeMethod(view_.find("stopSharingButton"), "clicked");
  EXPECT_EQ(view_.host.disconnectDeviceCalls, 1u);
  EXPECT_EQ(view_.host.stopSharingCalls, 1u);
}

// The header's dot is at full strength only while sharing, with or without
// a device; every other state dims it.
TEST_F(DashboardView, StatusDotIsFullOnlyWhileSharing) {
  struct Case {
    const char* label;
    HostState::SharingState state;
    std::optional<std::string> device;
    double opacity;
  };
  const std::vector<Case> cases = {
      {"idle", HostState::SharingState::idle, std::nullopt, 0.4},
      {"starting", HostState::SharingState::starting, std::nullopt, 0.4},
      {"sharing, waiting", HostState::SharingState::sharing, std::nullopt, 1.0},
      {"sharing with a device", HostState::SharingState::sharing, "Ana's iPhone", 1.0},
      {"error", HostState::SharingState::error, std::nullopt, 0.4},
  };
  scenes::idle(view_.host);
  auto* dot = view_.find("statusDot");
  ASSERT_NE(dot, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only the error state carries a message; the others publish an empty one.
    view_.host.publishState(c.state, c.state == HostState::SharingState::error ? "The port is taken." : "");
    // Published for every case, also when empty, so that the name from "sharing with a device"
    // does not stay on for the error case.
    view_.host.publishActiveDeviceName(c.device);
    EXPECT_DOUBLE_EQ(dot->opacity(), c.opacity);
  }
}

TEST_F(DashboardView, SwitchesWriteTheirSettings) {
  scenes::idle(view_.host);
  view_.host.publishAllowInput(true);
  auto* allow = view_.find("allowInputSwitch");
  ASSERT_NE(allow, nullptr);
  // toggle() changes the switch but does not emit toggled, which Qt keeps for changes made by the
  // user, so the test emits it itself. The change comes first so that a handler that reads the
  // switch finds it off.
  QMetaObject::invokeMethod(allow, "toggle");
  QMetaObject::invokeMethod(allow, "toggled");
  // Stops the test here if nothing was written, because back() on an empty list is undefined.
  ASSERT_FALSE(view_.host.settingWrites.empty());
  EXPECT_EQ(view_.host.settingWrites.back(), (std::pair<std::string, bool>{"allowInput", false}));
  EXPECT_FALSE(view_.host.allowInput());
}

TEST_F(DashboardView, CountdownLineOnlyWhileACountdownRuns) {
  scenes::sharingWithDevice(view_.host);
  EXPECT_FALSE(view_.showing("countdownNotice"));
  // The text is checked only up to the "4" of the seconds. Fractions are dropped, so 42 seconds
  // soon read as 41, and the check holds down to 40.
  view_.host.publishDisconnectCountdown(QDateTime::currentDateTimeUtc().addSecs(42));
  ASSERT_TRUE(view_.showing("countdownNotice"));
  const QString text = view_.find("countdownText")->property("text").toString();
  EXPECT_TRUE(text.startsWith("The iPhone lost its connection. Turning the display off in 4")) << text.toStdString();
  QMetaObject::invokeMethod(view_.find("cancelCountdownButton"), "clicked");
  EXPECT_EQ(view_.host.cancelDisconnectTimerCalls, 1u);
  // The click above is only counted; the line goes away when the host reports that no countdown
  // runs, which the test does here.
  view_.host.publishDisconnectCountdown(std::nullopt);
  EXPECT_FALSE(view_.showing("countdownNotice"));
}

TEST_F(DashboardView, PairingCardShowsTheCodeAndItsExpiry) {
  scenes::idle(view_.host);
  EXPECT_TRUE(view_.showing("pairingIntro"));
  EXPECT_FALSE(view_.showing("pairingCodeArea"));
  // The fake records the call, and the test then publishes the invitation itself through the
  // pairing scene.
  QMetaObject::invokeMethod(view_.find("showPairingCodeButton"), "clicked");
  EXPECT_EQ(view_.host.createInvitationCalls, 1u);

  scenes::pairing(view_.host);
  EXPECT_FALSE(view_.showing("pairingIntro"));
  EXPECT_TRUE(view_.showing("pairingQRFrame"));
  // The scene's invitation has 125 seconds left, so any text from 2:05 down to 2:00 matches.
  EXPECT_TRUE(view_.find("expiryLine")->property("text").toString().startsWith("Expires in 2:0"));

  // Without the picture the details stand alone.
  view_.host.publishInvitationQR(QImage());
  EXPECT_TRUE(view_.showing("pairingCodeArea"));
  EXPECT_FALSE(view_.showing("pairingQRFrame"));

  QMetaObject::invokeMethod(view_.find("cancelPairingButton"), "clicked");
  QMetaObject::invokeMethod(view_.find("newCodeButton"), "clicked");
  EXPECT_EQ(view_.host.cancelInvitationCalls, 1u);
  // One call came from the intro's button at the start, the second from the new-code button.
  EXPECT_EQ(view_.host.createInvitationCalls, 2u);
}

// The arrangement follows the width both ways, also after the code was
// cancelled and shown again, and leaves no stale height behind.
TEST_F(DashboardView, CodeButtonsStackOnlyWhenTheyDoNotFit) {
  scenes::pairing(view_.host);
  // Same top edge, and cancel begins strictly to the right of where copy ends.
  const auto sideBySide = [this] {
    auto* copy = view_.find("copyCodeButton");
    auto* cancel = view_.find("cancelPairingButton");
    return copy->mapToScene({0, 0}).y() == cancel->mapToScene({0, 0}).y() &&
           cancel->mapToScene({0, 0}).x() > copy->mapToScene({copy->width(), 0}).x();
  };
  // Cancel starts at or below the bottom of copy, with the same left edge. This is not simply the
  // opposite of sideBySide: buttons that overlap satisfy neither, so a half-finished arrangement
  // fails in both cases.
  const auto stacked = [this] {
    auto* copy = view_.find("copyCodeButton");
    auto* cancel = view_.find("cancelPairingButton");
    return cancel->mapToScene({0, 0}).y() >= copy->mapToScene({0, copy->height()}).y() &&
           cancel->mapToScene({0, 0}).x() == copy->mapToScene({0, 0}).x();
  };
  struct Step {
    const char* label;
    int windowWidth;
    bool cancelAndShowAgain;
    bool sideBySide;
  };
  const Step steps[] = {
      {"default window", 960, false, true},     {"narrowest window", 760, false, false},
      {"default again", 960, false, true},      {"narrowest again", 760, false, false},
      {"shown again narrow", 760, true, false}, {"default after cancel", 960, true, true},
      {"wide window", 1400, false, true},
  };
  // Zero means not measured yet. The first step at 960 sets it, and the later steps at 960 must
  // match it exactly, whether the window came from a narrower width or the code was shown again.
  double defaultHeight = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    // As a user drags the edge: through every width on the way.
    for (int w = view_.window->width(); std::abs(w - step.windowWidth) > 8; w += w < step.windowWidth ? 8 : -8) {
      // Moves in steps of 8 and stops once the target is 8 or less away. From 960 to 760 it passes
      // 952, 944 and so on down to 776, and the resize after the loop sets 760 itself. Handling
      // events at each width lets the layout react to it.
      view_.window->resize(w, 820);
      QCoreApplication::processEvents();
    }
    view_.window->resize(step.windowWidth, 820);
    if (step.cancelAndShowAgain) {
      // The grab between the two publishes draws the dashboard without the code, so the buttons
      // come back from a hidden state instead of just staying up.
      view_.host.publishInvitation(std::nullopt);
      view_.grab();
      scenes::pairing(view_.host);
    }
    view_.grab();
    // The arrangement may need more than one round of events to settle, so the check waits for it.
    // The card's width in the message tells how much room the buttons had.
    EXPECT_TRUE(processUntil([&] { return step.sideBySide ? sideBySide() : stacked(); }))
        << "card " << view_.find("pairingCard")->width();
    const double height = view_.find("pairingCard")->height();
    // Only the default width has a height to compare with; at 760 the buttons are stacked and the
    // card may differ.
    if (step.windowWidth != 960) continue;
    if (defaultHeight == 0) defaultHeight = height;
    EXPECT_EQ(height, defaultHeight) << "no stale height";
  }
}

TEST_F(DashboardView, RenderedQrCodeDecodesToTheInvitationAndIsPureBlackAndWhite) {
  scenes::pairing(view_.host);
  auto* qr = view_.find("pairingQR");
  ASSERT_NE(qr, nullptr);
  ASSERT_TRUE(qr->isVisible());
  const QImage window = view_.grab();
  // Cutting the item out by its scene rectangle works only if one scene unit is one pixel of the
  // picture; the size check below would fail at any other scale.
  const QImage code = window.copy(sceneRect(qr));
  ASSERT_EQ(code.size(), QSize(180, 180));

  // The mask removes the alpha byte, so only the colour counts. Smoothed edges would add greys and
  // make the set larger, and a blank picture would leave it with a single colour; both fail the
  // comparison.
  std::set<QRgb> colours;
  for (int y = 0; y < code.height(); ++y) {
    for (int x = 0; x < code.width(); ++x) colours.insert(code.pixel(x, y) & 0xFFFFFF);
  }
  EXPECT_EQ(colours, (std::set<QRgb>{0x000000, 0xFFFFFF})) << "drawn without smoothing";

  // Read from the whole window, as a camera would see it.
  const auto texts = decodeQr(window);
  ASSERT_EQ(texts.size(), 1u);
  // Compares with the invitation the host holds. Building a new one could give a later expiry,
  // because the scene derives it from the current time.
  EXPECT_EQ(texts.front(), view_.host.invitation()->url());
}

TEST_F(DashboardView, DevicesCardListsAndForgets) {
  scenes::idle(view_.host);
  view_.host.publishDevices({});
  EXPECT_TRUE(view_.showing("noDevices"));
  EXPECT_TRUE(view_.findAll("deviceRow").isEmpty());

  scenes::sharingWithDevice(view_.host);
  // The first two share a name but have different keys. The host publishes the connected device by
  // name only, so both rows must show the pill.
  view_.host.publishDevices({scenes::device("Ana's iPhone", 1, 3), scenes::device("Ana's iPhone", 4, 9),
                             scenes::device("Studio iPad", 2, 40)});
  EXPECT_FALSE(view_.showing("noDevices"));
  int connected = 0;
  for (auto* pill : view_.findAll("connectedPill")) connected += pill->isVisible();
  EXPECT_EQ(connected, 2) << "both devices of the connected name";

  auto rows = view_.findAll("deviceRow");
  ASSERT_EQ(rows.size(), 3);
  QQuickItem* studio = nullptr;
  // Searches the row's items level by level and returns null if no name matches. Each row repeats
  // the same object names, so a search of the whole window could not tell which row an item
  // belongs to.
  const auto child = [](QQuickItem* row, const char* name) -> QQuickItem* {
    QList<QQuickItem*> pending = row->childItems();
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      if (item->objectName() == QLatin1String(name)) return item;
      pending.append(item->childItems());
    }
    return nullptr;
  };
  for (auto* row : rows) {
    // The row shows the name with its isolating marks, so the expected name needs them too.
    if (child(row, "deviceName")->property("text").toString().toStdString() == isolatedName("Studio iPad")) {
      studio = row;
    }
  }
  ASSERT_NE(studio, nullptr);
  QMetaObject::invokeMethod(child(studio, "forgetButton"), "clicked");
  // The expected value is the id of the third device published, so forgetting one of the other two
  // rows' devices would fail.
  EXPECT_EQ(view_.host.forgottenDevices, (std::vector<std::string>{view_.host.devices()[2].id()}));
}

TEST_F(DashboardView, PeerTextIsNeverMarkup) {
  // Read as markup, this would turn bold, refer to a local image and change the entity to a bare
  // ampersand. It goes into each place that shows text from a device: the name, the list, the last
  // event and the request.
  const std::string hostile = "<b>Bold</b><img src=\"file:///etc/passwd\"> &amp;";
  scenes::sharingWithDevice(view_.host);
  view_.host.publishActiveDeviceName(hostile);
  view_.host.publishDevices({scenes::device(hostile, 5, 1)});
  view_.host.publishLastEvent("Received " + hostile + ".txt");
  view_.host.publishPendingApproval(PairingRequest{hostile, "FP-X", "<i>1</i>"},
                                    QDateTime::currentDateTimeUtc().addSecs(55));
  view_.grab();

  // A Qt Quick Text guesses the format by default and would treat such a name as markup, so every
  // text item found must have plain text set explicitly, whatever it shows at the moment.
  int texts = 0;
  for (auto* item : view_.items()) {
    if (!item->inherits("QQuickText")) continue;
    ++texts;
    EXPECT_EQ(item->property("textFormat").toInt(), static_cast<int>(Qt::PlainText))
        << item->property("text").toString().toStdString();
  }
  // Without a lower bound the loop would also pass if it found no text items at all.
  EXPECT_GT(texts, 50);
  EXPECT_EQ(view_.find("deviceName")->property("text").toString().toStdString(), isolatedName(hostile));
  EXPECT_EQ(view_.find("approvalTitle")->property("text").toString().toStdString(),
            "Allow \u201C\u2068" + hostile + "\u2069\u201D to connect?");
}

// The tray menu shows Ctrl+. and Ctrl+Q; the keys work in the dashboard
// window, also while the approval sheet is up.
TEST_F(DashboardView, ShortcutsTheTrayMenuShowsWorkInTheWindow) {
  // Sends the key to the window itself, not to an item, so it takes the same way as a key the user
  // presses there.
  const auto press = [this](Qt::Key key) { QTest::keyClick(view_.window, key, Qt::ControlModifier); };
  scenes::sharingWithDevice(view_.host);
  press(Qt::Key_Period);
  EXPECT_EQ(view_.host.stopSharingCalls, 1u);

  scenes::idle(view_.host);
  // With nothing shared the key must do nothing, so the count stays at the one from before;
  // quitting works in the idle state as well.
  press(Qt::Key_Period);
  EXPECT_EQ(view_.host.stopSharingCalls, 1u) << "nothing to stop";
  press(Qt::Key_Q);
  EXPECT_EQ(view_.host.quitCalls, 1u);

  scenes::approvalPending(view_.host);
  // Waits for the sheet, otherwise the keys below could arrive before it is up and test the plain
  // dashboard again.
  ASSERT_TRUE(processUntil([&] { return view_.showing("approvalTitle"); }));
  press(Qt::Key_Period);
  press(Qt::Key_Q);
  // The approval scene is built on pairing, which publishes the sharing state, so this time there
  // is something to stop.
  EXPECT_EQ(view_.host.stopSharingCalls, 2u);
  EXPECT_EQ(view_.host.quitCalls, 2u);
}

// The scroll bar shows whenever there is more below, not only while the
// user scrolls.
TEST_F(DashboardView, ScrollBarShowsWhenTheCardsAreTallerThanTheWindow) {
  scenes::sharingWithDevice(view_.host);
  // At 960 wide the cards do not fit into a height of 600 but do fit into 1800, so the same window
  // is checked with and without a bar.
  for (const auto& [height, shown] : {std::pair{600, true}, std::pair{1800, false}}) {
    SCOPED_TRACE(height);
    view_.window->resize(960, height);
    view_.grab();
    auto* bar = view_.find("dashboardScrollBar");
    ASSERT_NE(bar, nullptr);
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    // The handle has an opacity of its own, so a visible bar could still show nothing; both must
    // agree. Waiting leaves time for the opacity to change.
    EXPECT_TRUE(processUntil([&] { return (bar->isVisible() && handle->opacity() > 0) == shown; }));
  }
}

// A right-to-left name stays in its place: "<name> connected" reads in that
// order and every line that shows a name stays left-aligned.
TEST_F(DashboardView, RightToLeftNamesKeepTheirLinesInOrder) {
  const std::string hebrew = "\u05D4\u05D0\u05D9\u05D9\u05E4\u05D5\u05DF \u05E9\u05DC \u05D3\u05E0\u05D4";
  scenes::sharingWithDevice(view_.host);
  view_.host.publishActiveDeviceName(hebrew);
  view_.host.publishDevices({scenes::device(hebrew, 1, 3)});
  view_.host.publishLastEvent(isolatedName(hebrew) + " connected");
  view_.grab();

  for (const char* name : {"deviceName", "lastEvent", "statusText"}) {
    SCOPED_TRACE(name);
    auto* text = view_.find(name);
    ASSERT_NE(text, nullptr);
    // The effective alignment is the one really used. A Text without an alignment of its own
    // follows the direction of its content, which could push a line with a Hebrew name to the
    // right.
    EXPECT_EQ(text->property("effectiveHorizontalAlignment").toInt(), static_cast<int>(Qt::AlignLeft));
  }

  // Laid out as the view lays it out: the words after the name stay after it.
  auto* line = view_.find("lastEvent");
  const QString text = line->property("text").toString();
  QTextLayout layout(text, line->property("font").value<QFont>());
  QTextOption option;
  // In the Unicode rules the first strong letter outside an isolate sets the direction of the
  // line. With the name isolated that is the "c" of "connected", so the line runs left to right.
  option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine laidOut = layout.createLine();
  layout.endLayout();
  const int connected = static_cast<int>(text.indexOf(QLatin1String("connected")));
  // indexOf gives -1 if the word is missing, and 0 would mean that no name stands before it.
  ASSERT_GT(connected, 0);
  // Compares places on the line, not in the string: every position in the name must lie to the
  // left of the word. The loop ends before the space between them.
  const qreal connectedX = laidOut.cursorToX(connected);
  for (int i = 0; i < connected - 1; ++i) EXPECT_LT(laidOut.cursorToX(i), connectedX) << "character " << i;
}

// Adds the presenter behind the sheet and the helpers to raise a request and press keys. Two times
// are at work: the request's deadline follows the real clock, the Return guard follows now_, which
// moves only when a test changes it.
class ApprovalSheetView : public DashboardView {
protected:
  void SetUp() override {
    DashboardView::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the next
    // line would use a null window.
    if (HasFatalFailure()) return;
    presenter_ = view_.window->findChild<ApprovalPresenter*>();
    ASSERT_NE(presenter_, nullptr);
    // The clock reads now_ at each call, so adding to now_ takes effect at once.
    presenter_->setClock([this] { return now_; });
    scenes::idle(view_.host);
  }

  void ask(const char* name, const char* fingerprint) {
    view_.host.publishPendingApproval(PairingRequest{name, fingerprint, "482 913"},
                                      QDateTime::currentDateTimeUtc().addSecs(55));
    ASSERT_TRUE(processUntil([&] { return view_.showing("approvalTitle"); }));
  }

  void press(Qt::Key key) { QTest::keyClick(view_.window, key); }

  ApprovalPresenter* presenter_ = nullptr;
  // Starts an hour after the clock's zero, so that a time left at its default lies well in the
  // past and cannot pass for the present.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

TEST_F(ApprovalSheetView, ShowsTheRequestWithItsValidity) {
  EXPECT_FALSE(view_.showing("approvalTitle"));
  ask("Bo's iPhone", "FP-B");
  EXPECT_EQ(view_.find("approvalTitle")->property("text").toString(),
            QString::fromUtf8("Allow \u201C\u2068Bo's iPhone\u2069\u201D to connect?"));
  EXPECT_EQ(view_.find("approvalCode")->property("text").toString(), "482 913");
  // The request has 55 seconds left; the check accepts 0:55 down to 0:50.
  EXPECT_TRUE(view_.find("approvalValidity")->property("text").toString().startsWith("Answer within 0:5"));
  EXPECT_TRUE(view_.find("allowButton")->isEnabled());

  // At the deadline the request is marked expired and Allow is off.
  view_.host.publishPendingApproval(PairingRequest{"Bo's iPhone", "FP-B", "482 913"},
                                    QDateTime::currentDateTimeUtc().addSecs(-1));
  ASSERT_TRUE(processUntil([&] { return view_.find("approvalValidity")->property("text").toString() == "Expired"; }));
  EXPECT_FALSE(view_.find("allowButton")->isEnabled());
}

TEST_F(ApprovalSheetView, EscapeDeclines) {
  ask("Bo's iPhone", "FP-B");
  // The answer carries the fingerprint of the request and false for declined.
  press(Qt::Key_Escape);
  EXPECT_EQ(view_.host.approvalAnswers, (std::vector<Answer>{{"FP-B", false}}));
}

TEST_F(ApprovalSheetView, ReturnAllowsOnlyAfterTheFirstSecond) {
  ask("Bo's iPhone", "FP-B");
  press(Qt::Key_Return);
  EXPECT_TRUE(view_.host.approvalAnswers.empty()) << "focus was just taken";
  // Exactly 1000 ms is already enough, so the limit itself counts as allowed. The first press had
  // no time between it and the sheet and was dropped without an answer.
  now_ += std::chrono::milliseconds(1000);
  press(Qt::Key_Return);
  EXPECT_EQ(view_.host.approvalAnswers, (std::vector<Answer>{{"FP-B", true}}));
}

TEST_F(ApprovalSheetView, ClosingTheWindowDeclinesTheShownRequestOnly) {
  ask("Bo's iPhone", "FP-B");
  // Closing with a request on the sheet counts as a refusal, so the device is not left without an
  // answer.
  view_.window->close();
  EXPECT_EQ(view_.host.approvalAnswers, (std::vector<Answer>{{"FP-B", false}}));
  // The controller clears it; nothing more is sent for it.
  view_.host.publishPendingApproval(std::nullopt);
  view_.window->show();
  // The second close finds no request, so the list keeps its single entry.
  view_.window->close();
  EXPECT_EQ(view_.host.approvalAnswers.size(), 1u);
}

TEST_F(ApprovalSheetView, ANewRequestReplacesTheSheet) {
  ask("Bo's iPhone", "FP-B");
  // Five seconds are well past the first sheet's guard. If the second request did not restart it,
  // the Return below would allow a device the user has only just been shown.
  now_ += std::chrono::seconds(5);
  ask("Cy's iPad", "FP-C");
  EXPECT_EQ(view_.find("approvalTitle")->property("text").toString(),
            QString::fromUtf8("Allow \u201C\u2068Cy's iPad\u2069\u201D to connect?"));
  press(Qt::Key_Return);
  EXPECT_TRUE(view_.host.approvalAnswers.empty()) << "a new sheet restarts the guard";
  QMetaObject::invokeMethod(view_.find("declineButton"), "clicked");
  // Only the new request is answered; the view sends nothing for the one it replaced.
  EXPECT_EQ(view_.host.approvalAnswers, (std::vector<Answer>{{"FP-C", false}}));
}

// The screenshots for the README: four states in both appearances, written
// into the build folder.
TEST(DashboardScreenshots, FourStatesInBothAppearances) {
  struct Scene {
    const char* name;
    void (*apply)(FakeHostController&);
  };
  const std::vector<Scene> sceneList = {
      {"idle", scenes::idle},
      {"sharing", scenes::sharingWithDevice},
      {"pairing", scenes::pairing},
      {"approval", scenes::approvalPending},
  };
  const QDir folder(QStringLiteral(ZELVO_SCREENSHOT_DIR));
  // Creates the folder itself with any missing parents, and also succeeds if it is already there.
  ASSERT_TRUE(folder.mkpath("."));
  for (const auto appearance : {Appearance::light, Appearance::dark}) {
    for (const auto& scene : sceneList) {
      const char* mode = appearance == Appearance::dark ? "dark" : "light";
      SCOPED_TRACE(std::string(scene.name) + " " + mode);
      // A new window for every picture, because idle does not publish over everything another
      // scene sets.
      DashboardHarness view(appearance, QSize(980, 1060));
      ASSERT_NE(view.window, nullptr);
      scene.apply(view.host);
      const QImage shot = view.grab();
      ASSERT_FALSE(shot.isNull());
      const QString file = folder.filePath(QString("dashboard-%1-%2.png").arg(scene.name, mode));
      EXPECT_TRUE(shot.save(file)) << file.toStdString();
      // The canvas really takes the appearance's colour (the approval
      // dims it).
      if (std::string(scene.name) == "approval") continue;
      // Reads a pixel five in from the left and five up from the bottom, which is row 1055 in a
      // picture 1060 high.
      const QColor canvas = shot.pixelColor(5, shot.height() - 5);
      EXPECT_EQ(canvas, appearance == Appearance::dark ? QColor(29, 29, 32) : QColor(247, 247, 247));
    }
  }
}

// A live session with a long device name at the narrowest and the default
// width: the names elide inside their items.
TEST(DashboardScreenshots, LiveWithALongNameAtBothWidths) {
  const QDir folder(QStringLiteral(ZELVO_SCREENSHOT_DIR));
  ASSERT_TRUE(folder.mkpath("."));
  for (const int width : {760, 960}) {
    SCOPED_TRACE(width);
    DashboardHarness view(Appearance::light, QSize(width, 820));
    ASSERT_NE(view.window, nullptr);
    scenes::sharingWithLongName(view.host);
    const QImage shot = view.grab();
    // Makes sure the window really took the width, since a wider one would give the name more room
    // than the picture is meant to show.
    ASSERT_EQ(shot.width(), width);
    const QString file = folder.filePath(QString("dashboard-live-long-name-%1.png").arg(width));
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
  }
}

}  // namespace
}  // namespace zelvo::ui
