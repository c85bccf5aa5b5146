#include "tests/support/fake_host_controller.h"

#include <utility>

namespace zelvo {

FakeHostController::FakeHostController(std::string hostName, std::string hostShortCode, QObject* parent)
    : HostState(std::move(hostName), std::move(hostShortCode), parent) {}

void FakeHostController::setAllowInputSetting(bool on) {
  settingWrites.emplace_back("allowInput", on);
  publishAllowInput(on);
}

void FakeHostController::setShareOnLaunchSetting(bool on) {
  settingWrites.emplace_back("shareOnLaunch", on);
  publishShareOnLaunch(on);
}

void FakeHostController::setKeepAwakeSetting(bool on) {
  settingWrites.emplace_back("keepAwake", on);
  publishKeepAwake(on);
}

void FakeHostController::setAllowRemoteDisplaySwitchSetting(bool on) {
  settingWrites.emplace_back("allowRemoteDisplaySwitch", on);
  publishAllowRemoteDisplaySwitch(on);
}

void FakeHostController::setRemoteAccessSetting(bool on) {
  settingWrites.emplace_back("remoteAccess", on);
  publishRemoteAccess(on);
}

void FakeHostController::setAllowDisconnectActionsSetting(bool on) {
  settingWrites.emplace_back("allowDisconnectActions", on);
  publishAllowDisconnectActions(on);
}

}  // namespace zelvo
