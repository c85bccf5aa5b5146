/*
 * Publishes ready-made states through a FakeHostController. The scenes build on each other: idle
 * sets the baseline, sharingWithDevice and pairing start from it, and sharingWithLongName and
 * approvalPending extend those two. Later publishes override earlier ones, so a scene calls its
 * base first and then changes what differs. idle itself publishes no device name, invitation or
 * pending approval.
 */
#pragma once

#include <QDateTime>

#include <chrono>
#include <string>

#include "app/host/pairing/qr_image.h"
#include "core/link/device_name.h"
#include "core/link/invitation.h"
#include "core/link/trusted_device.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {

// The states the view tests and the screenshots put the dashboard in.
namespace scenes {

// The same seed gives the same 32 bytes on every run, and seeds 1 and 2 give different keys.
// Values wrap at 256: seed 9 starts at 279, stored as 23, then 30, 37 and so on.
inline Bytes key(std::uint8_t seed) {
  Bytes bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return bytes;
}

inline TrustedDevice device(const std::string& name, std::uint8_t seed, int daysAgo) {
  const auto paired = std::chrono::system_clock::now() - std::chrono::hours(24 * daysAgo);
  return {name, key(seed), TrustedDevice::Date::fromTimePoint(paired), std::nullopt};
}

// The default of 125 seconds reads as 2:05, so a test that looks for "2:0" still passes when up to
// five seconds go by before it reads the text.
inline Invitation invitation(std::int64_t secondsLeft = 125) {
  Invitation invitation;
  invitation.id = "6F1C2E0A-8E55-4C52-9C4B-0D7E1A2B3C4D";
  invitation.secret = key(9);
  invitation.hostName = "studio";
  invitation.hostFingerprint = "f3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  invitation.expiresAt = QDateTime::currentSecsSinceEpoch() + secondsLeft;
  return invitation;
}

// Everything granted, two displays, idle.
inline void idle(FakeHostController& host) {
  host.publishScreenPermission(true);
  host.publishAccessibility(true);
  host.publishNeedsRelaunch(false);
  host.publishDisplays({{1, "DP-1 \u00B7 Dell U2720Q", {0, 0, 2560, 1440}, 2560, 1440, std::nullopt},
                        {2, "HDMI-1", {2560, 0, 1920, 1080}, 1920, 1080, std::nullopt}});
  host.publishSelectedDisplayID(1);
  host.publishState(HostState::SharingState::idle);
  host.publishDevices({device("Ana's iPhone", 1, 12), device("Studio iPad", 2, 40)});
  host.publishLastEvent(std::nullopt);
}

inline void sharingWithDevice(FakeHostController& host) {
  idle(host);
  host.publishState(HostState::SharingState::sharing);
  host.publishActiveDeviceName(std::string("Ana's iPhone"));
  host.publishPort(47820);
  host.publishStats({1284, 3, 57, 0, "hevc"});
  host.publishRelayState(RelayAgent::State::online());
  host.publishLastEvent(std::string("Ana's iPhone connected."));
}

// Sharing with a device whose name takes all 64 characters a name may have.
inline void sharingWithLongName(FakeHostController& host) {
  const std::string name = "Maximilian-Alexander's iPhone 15 Pro Max of the Marketing Office";
  sharingWithDevice(host);
  host.publishActiveDeviceName(name);
  host.publishDevices({device(name, 1, 3), device("Studio iPad", 2, 40)});
  host.publishLastEvent(isolatedName(name) + " connected");
}

inline void pairing(FakeHostController& host) {
  idle(host);
  host.publishState(HostState::SharingState::sharing);
  const Invitation shown = invitation();
  host.publishInvitation(shown);
  host.publishInvitationQR(makeQrImage(shown.url()));
}

// Goes through pairing, so the host counts as sharing and an invitation is up while the request
// waits.
inline void approvalPending(FakeHostController& host) {
  pairing(host);
  host.publishPendingApproval(PairingRequest{"Bo's iPhone 15", "FP-BO", "482 913"},
                              QDateTime::currentDateTimeUtc().addSecs(55));
}

}  // namespace scenes
}  // namespace zelvo::ui
