#pragma once

#include "app/host/host_state.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zelvo {

// The published host state with nothing behind it, for the views' tests:
// the test sets any field through the same publish setters the controller
// uses, and every operation or setting a view calls is counted (settings
// also publish the assigned value, as the controller does). Main thread.
class FakeHostController final : public HostState {
public:
  explicit FakeHostController(std::string hostName = "Desk", std::string hostShortCode = "123 456",
                              QObject* parent = nullptr);

  // The publish setters, made public.
  using HostState::publishAccessibility;
  using HostState::publishActiveDeviceName;
  using HostState::publishAllowDisconnectActions;
  using HostState::publishAllowInput;
  using HostState::publishAllowRemoteDisplaySwitch;
  using HostState::publishDevices;
  using HostState::publishDisconnectCountdown;
  using HostState::publishDisplays;
  using HostState::publishInvitation;
  using HostState::publishInvitationQR;
  using HostState::publishKeepAwake;
  using HostState::publishLastEvent;
  using HostState::publishNeedsRelaunch;
  using HostState::publishPendingApproval;
  using HostState::publishPhoneDisplayActive;
  using HostState::publishPort;
  using HostState::publishRelayState;
  using HostState::publishRemoteAccess;
  using HostState::publishScreenPermission;
  using HostState::publishSelectedDisplayID;
  using HostState::publishShareOnLaunch;
  using HostState::publishState;
  using HostState::publishStats;

  // Settings as a view assigns them: counted, then published.
  void setAllowInputSetting(bool on) override;
  void setShareOnLaunchSetting(bool on) override;
  void setKeepAwakeSetting(bool on) override;
  void setAllowRemoteDisplaySwitchSetting(bool on) override;
  void setRemoteAccessSetting(bool on) override;
  void setAllowDisconnectActionsSetting(bool on) override;

  void start() override { ++startCalls; }
  void stopSharing() override { ++stopSharingCalls; }
  void selectDisplay(quint32 displayID) override { selectedDisplays.push_back(displayID); }
  void refreshDisplays() override { ++refreshDisplaysCalls; }
  void createInvitation() override { ++createInvitationCalls; }
  void cancelInvitation() override { ++cancelInvitationCalls; }
  void respondToApproval(const QString& deviceFingerprint, bool allow) override {
    approvalAnswers.push_back(Answer{deviceFingerprint.toStdString(), allow});
  }
  void cancelDisconnectTimer() override { ++cancelDisconnectTimerCalls; }
  void disconnectDevice() override { ++disconnectDeviceCalls; }
  void forgetDevice(const QString& deviceID) override { forgottenDevices.push_back(deviceID.toStdString()); }
  void relaunch() override { ++relaunchCalls; }
  void quit() override { ++quitCalls; }

  struct Answer {
    std::string deviceFingerprint;
    bool allow = false;
    friend bool operator==(const Answer&, const Answer&) = default;
  };

  // One entry per setting assignment: the setting's key and the value.
  std::vector<std::pair<std::string, bool>> settingWrites;
  std::size_t startCalls = 0;
  std::size_t stopSharingCalls = 0;
  std::vector<quint32> selectedDisplays;
  std::size_t refreshDisplaysCalls = 0;
  std::size_t createInvitationCalls = 0;
  std::size_t cancelInvitationCalls = 0;
  std::vector<Answer> approvalAnswers;
  std::size_t cancelDisconnectTimerCalls = 0;
  std::size_t disconnectDeviceCalls = 0;
  std::vector<std::string> forgottenDevices;
  std::size_t relaunchCalls = 0;
  std::size_t quitCalls = 0;
};

}  // namespace zelvo
