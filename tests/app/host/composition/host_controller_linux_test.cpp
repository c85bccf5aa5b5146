#include "app/host/composition/host_controller_linux.h"
#include "app/host/composition/computer_name.h"

#include "tests/support/fake_capture_factory.h"
#include "tests/support/fake_display_service.h"
#include "tests/support/fake_display_sleeper.h"
#include "tests/support/fake_idle_clock.h"
#include "tests/support/fake_local_addresses.h"
#include "tests/support/fake_main_scheduler.h"
#include "tests/support/fake_permission_checker.h"
#include "tests/support/fake_power_inhibitor.h"
#include "tests/support/fake_relauncher.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zelvo {
namespace {

// The application's composition in a home of its own: the user's folders
// point into a temporary folder, the system seams are fakes and sharing
// does not start at launch (the composition is what is tested here).
class LinuxCompositionTest : public ::testing::Test {
protected:
  LinuxCompositionTest() {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    settings->setBool("shareOnLaunch", false);
  }

  HostServices services() {
    HostServices made;
    made.scheduler = scheduler;
    made.settings = settings;
    made.permissions = std::make_shared<FakePermissionChecker>();
    made.powerInhibitor = std::make_shared<FakePowerInhibitor>();
    made.idleClock = std::make_shared<FakeIdleClock>();
    made.displaySleeper = std::make_shared<FakeDisplaySleeper>();
    made.localAddresses = std::make_shared<FakeLocalAddresses>();
    made.relauncher = std::make_shared<FakeRelauncher>();
    made.displays = std::make_shared<FakeDisplayService>();
    made.captures = std::make_shared<FakeCaptureFactory>();
    return made;
  }

  // Made and gone again, as at one launch; its short code.
  std::string launch() {
    auto controller = std::make_unique<HostController>(makeLinuxHostParts(services()));
    scheduler->runPending();
    const auto code = controller->hostShortCode();
    controller.reset();
    scheduler->runPending();
    return code;
  }

  TempFolder home;
  std::shared_ptr<FakeMainScheduler> scheduler = std::make_shared<FakeMainScheduler>();
  std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
};

TEST_F(LinuxCompositionTest, ASecondLaunchKeepsTheHostIdentity) {
  const auto first = launch();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(launch(), first);
}

TEST_F(LinuxCompositionTest, PartsFollowTheUsersFoldersAndTheBuild) {
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  const auto parts = makeLinuxHostParts(services());
  EXPECT_EQ(parts.trustFile, home.path() / "data" / "Zelvo" / "trusted-devices.json");
  EXPECT_EQ(parts.receivedFilesFolder, home.path() / "Fetched" / "Zelvo");
  EXPECT_EQ(parts.link.relayBases, ZelvoProtocol::relayBases());
  EXPECT_TRUE(parts.link.discovery);
  EXPECT_TRUE(parts.makeEncoder);
  EXPECT_TRUE(parts.makeClipboard);
  EXPECT_TRUE(parts.makePhoneDisplay);
  EXPECT_FALSE(parts.hostName.empty());
  EXPECT_EQ(parts.hostName, computerName());
}

struct MachineInfoCase {
  const char* name;
  const char* text;
  std::optional<std::string> expected;
};

TEST(ComputerNameTest, PrettyHostnameIsReadFromMachineInfo) {
  const MachineInfoCase cases[] = {
      {"plain", "PRETTY_HOSTNAME=Desk\n", "Desk"},
      {"double quotes", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
      {"single quotes", "PRETTY_HOSTNAME='Big \"Box\"'", "Big \"Box\""},
      {"escape", "PRETTY_HOSTNAME=\"a \\\"b\\\"\"", "a \"b\""},
      {"the last one wins", "PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
      {"absent", "CHASSIS=desktop\n", std::nullopt},
      {"empty", "PRETTY_HOSTNAME=\n", std::nullopt},
      {"blank quoted", "PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
      {"another key with the name inside", "X_PRETTY_HOSTNAME=No\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prettyHostnameFromMachineInfo(c.text), c.expected);
  }
}

}  // namespace
}  // namespace zelvo
