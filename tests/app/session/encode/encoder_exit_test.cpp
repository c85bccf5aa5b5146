#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Pipe;

// A process that lets go of its encoder as it exits still closes it whole
// before it ends, and, under the thread sanitizer (which fails the process
// on any report), nothing of that close meets the libraries' exit-time
// destructors. Twice, as the close and the exit race.
TEST(EncoderExitTest, AnEncoderLetGoAsTheProcessExitsClosesBeforeItEnds) {
  constexpr int runs = 2;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Pipe output;
    ASSERT_TRUE(output.valid());
    ChildProcess::Options options;
    options.arguments = {ZELVO_ENCODER_EXIT_PROBE};
    options.output = output.writeEnd();
    options.errorToOutput = true;
    ChildProcess probe(options);
    ASSERT_TRUE(probe.started());
    output.closeWrite();

    std::vector<std::string> lines;
    while (auto line = testing::readLine(output.readEnd(), 120s)) {
      lines.push_back(*line);
    }
    const std::optional<int> status = probe.wait(30s);
    std::string printed;
    for (const auto& line : lines) {
      printed += line + "\n";
    }
    ASSERT_TRUE(status) << printed;
    ASSERT_TRUE(WIFEXITED(*status)) << printed;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << printed;
    // Among the log's lines (which backend opened) and the sanitizers' own.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "closed"), lines.end()) << printed;
  }
}

}  // namespace
}  // namespace zelvo
