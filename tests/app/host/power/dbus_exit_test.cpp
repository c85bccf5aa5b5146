#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Pipe;

struct ProbeEnd {
  std::optional<int> status;
  std::string printed;
};

ProbeEnd runProbe(const std::string& how) {
  Pipe output;
  EXPECT_TRUE(output.valid());
  ChildProcess::Options options;
  options.arguments = {ZELVO_DBUS_EXIT_PROBE, how};
  options.output = output.writeEnd();
  options.errorToOutput = true;
  ChildProcess probe(options);
  EXPECT_TRUE(probe.started());
  output.closeWrite();
  ProbeEnd end;
  while (auto line = testing::readLine(output.readEnd(), 60s)) end.printed += *line + "\n";
  end.status = probe.wait(30s);
  return end;
}

// The leak check at exit passes over what QtDBus itself leaves behind (the
// application's sanitizer build carries the same list) and still reports a
// pending call that this code holds and never lets go of.
TEST(DBusExitTest, TheLeakCheckPassesOverQtDBusOwnBlocksAndNotOverThisCodesCalls) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "no leak check in this build";
#endif
  struct Case {
    const char* how;
    bool reported;
  };
  for (const Case& c : {Case{"qtdbus-own", false}, Case{"handle-left", true}}) {
    SCOPED_TRACE(c.how);
    const ProbeEnd end = runProbe(c.how);
    ASSERT_TRUE(end.status) << end.printed;
    ASSERT_TRUE(WIFEXITED(*end.status)) << end.printed;
    EXPECT_EQ(WEXITSTATUS(*end.status) != 0, c.reported) << end.printed;
    EXPECT_EQ(end.printed.find("LeakSanitizer") != std::string::npos, c.reported) << end.printed;
  }
}

}  // namespace
}  // namespace zelvo
