/*
 * Publishes a received device name through one FakeHostController and compares what each view then
 * says with the expected clean form. The presenter and the tray follow the same host, so one round
 * of publishing per row feeds them all. Running texts carry the name wrapped by isolatedName,
 * while the device list carries it bare.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/approval_presenter.h"
#include "app/ui/desktop/tray_menu.h"
#include "app/ui/texts/status_texts.h"
#include "app/ui/updater/app_updater.h"
#include "tests/app/ui/fake_update_backend.h"
#include "tests/app/ui/menu_lines.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {
namespace {

// A device's name wherever the host shows it: the dashboard header, the
// tray's first line, the approval sheet's title and the device list. What
// the views are given has been cleaned, whoever published it.
class ShownNamesTest : public ::testing::Test {
protected:
  // Members are built in the order they are declared, so host_ and updater_ exist before tray_
  // receives them, and tray_ is destroyed before either. Sharing is published because the status
  // texts name the device in that state.
  ShownNamesTest() : updater_(std::make_unique<FakeUpdateBackend>(), "0.1.0 (1)"), tray_(host_, updater_, [] {}) {
    presenter_.setHost(&host_);
    host_.publishState(HostState::SharingState::sharing);
  }

  FakeHostController host_;
  ApprovalPresenter presenter_;
  AppUpdater updater_;
  TrayMenu tray_;
};

// The name as published and as it should read, without the isolating marks.
struct ShownNameCase {
  const char* what;
  std::string received;
  std::string shown;
};

TEST_F(ShownNamesTest, EveryPlaceShowsTheCleanedName) {
  const ShownNameCase cases[] = {
      {"plain", "Ana's iPhone", "Ana's iPhone"},
      {"a line break between words", "Line one\nLine two", "Line one Line two"},
      {"only spaces", "     ", "Device"},
      {"nothing", "", "Device"},
      {"only controls", "\r\n", "Device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.publishActiveDeviceName(c.received);
    host_.publishPendingApproval(PairingRequest{c.received, "FP-A", "482 913"},
                                 QDateTime::currentDateTimeUtc().addSecs(55));
    auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    host_.publishDevices({TrustedDevice{c.received, Bytes(32, 7), now, now}});

    // For "Ana's iPhone" the tray line becomes "Sharing · ", the name between U+2068 and U+2069,
    // then " [disabled]" from menuLines.
    const QString isolated = isolatedName(QString::fromStdString(c.shown));
    const QVariant active = host_.activeDeviceNameForView();
    EXPECT_EQ(dashboardStatusText(host_.state(), active.toString()), QStringLiteral("Live \u00B7 ") + isolated);
    EXPECT_EQ(disconnectButtonTitle(active.toString()), QStringLiteral("Disconnect ") + isolated);
    EXPECT_EQ(QString::fromStdString(menuLines(tray_.menu()).front()),
              QStringLiteral("Sharing \u00B7 ") + isolated + QStringLiteral(" [disabled]"));
    EXPECT_EQ(presenter_.title(), QStringLiteral("Allow \u201C") + isolated + QStringLiteral("\u201D to connect?"));
    // Stays 1 from row to row, since each publishDevices replaces the list before it.
    ASSERT_EQ(host_.devicesForView().size(), 1);
    EXPECT_EQ(host_.devicesForView().front().toMap().value("name").toString(), QString::fromStdString(c.shown));
  }
}

}  // namespace
}  // namespace zelvo::ui
