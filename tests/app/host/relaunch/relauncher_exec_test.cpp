#include "app/host/relaunch/relauncher_exec.h"

#include "tests/support/captured_log.h"
#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace zelvo {
namespace {

// The child's exit status; -1 when it did not exit normally.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RelauncherExecTest, PassesEveryArgumentAsItIsWithoutAShell) {
  TempFolder folder;
  // A shell would split, expand or run parts of this name.
  const std::string name = "new file; touch injected $(id) *";
  RelauncherExec relauncher(RelauncherExec::Options{"/usr/bin/touch", {"touch", (folder / name).string()}});
  const auto pid = relauncher.spawn();
  ASSERT_TRUE(pid);
  EXPECT_EQ(waitForExit(*pid), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / name));
  EXPECT_FALSE(std::filesystem::exists(folder / "injected"));
  EXPECT_FALSE(std::filesystem::exists("injected"));
}

TEST(RelauncherExecTest, TheNewProcessRunsInASessionOfItsOwn) {
  RelauncherExec relauncher(RelauncherExec::Options{"/bin/sleep", {"sleep", "600"}});
  const auto pid = relauncher.spawn();
  ASSERT_TRUE(pid);
  EXPECT_EQ(::getsid(*pid), *pid);
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  ::kill(*pid, SIGKILL);
  EXPECT_EQ(waitForExit(*pid), -1);
}

TEST(RelauncherExecTest, OnlyTheStandardStreamsAreInherited) {
  // Opened without close-on-exec, as a listening socket might be.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  RelauncherExec relauncher(RelauncherExec::Options{"/usr/bin/test", {"test", "-e", path}});
  const auto pid = relauncher.spawn();
  ::close(fd);
  ASSERT_TRUE(pid);
  // test exits with 1 when the path does not exist in the child.
  EXPECT_EQ(waitForExit(*pid), 1);

  RelauncherExec standard(RelauncherExec::Options{"/usr/bin/test", {"test", "-e", "/proc/self/fd/2"}});
  const auto standardPid = standard.spawn();
  ASSERT_TRUE(standardPid);
  EXPECT_EQ(waitForExit(*standardPid), 0);
}

TEST(RelauncherExecTest, AMissingExecutableIsLoggedNotThrown) {
  CapturedLog log;
  RelauncherExec relauncher(RelauncherExec::Options{"/nonexistent/zelvo", {"zelvo"}});
  EXPECT_FALSE(relauncher.spawn());
  relauncher.relaunch();
  EXPECT_NE(log.text().find("relaunch failed"), std::string::npos) << log.text();
}

TEST(RelauncherExecTest, ByDefaultStartsThisVeryExecutable) {
  // This test program again, asked only to list its tests.
  RelauncherExec::Options options;
  options.arguments = {"again", "--gtest_list_tests", "--gtest_filter=RelauncherExecTest.*"};
  const auto pid = RelauncherExec(options).spawn();
  ASSERT_TRUE(pid);
  EXPECT_EQ(waitForExit(*pid), 0);
}

TEST(RelauncherExecTest, TheCurrentArgumentsAreThisProcesssArgv) {
  const auto arguments = RelauncherExec::currentArguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(arguments.front(), std::string(program_invocation_name));
  EXPECT_EQ(std::filesystem::path(arguments.front()).filename(), "zelvo_host_relaunch_tests");
}

}  // namespace
}  // namespace zelvo
