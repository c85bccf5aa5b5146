/*
 * Checks both outputs of Diag::log: a line in a file, and an entry handed to a system log
 * callback. The fixture swaps in a temporary file and a recording lambda, and puts the old sinks
 * and log mask back after the test. A test logs a message, reads the file back through written()
 * and compares it with the lines the lambda collected. The file gets the prefix and a line break;
 * the callback gets the escaped message alone.
 */
#include "core/protocol/diag.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

// Points Diag at a temporary file and a recording system log for one test.
class DiagTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(file_, nullptr);
    // The mask belongs to the whole process, so it is opened to debug level here and the old value
    // kept; otherwise an inherited mask could hide the entries the tests expect.
    previousMask_ = setlogmask(LOG_UPTO(LOG_DEBUG));
    previous_ = Diag::replaceSinksForTesting(
        {file_.get(), [this](const std::string& message) { systemLines_.push_back(message); }});
  }

  // Runs before the members are destroyed, so Diag has let go of the file and of the lambda's
  // `this` by the time they die.
  void TearDown() override {
    Diag::replaceSinksForTesting(previous_);
    setlogmask(previousMask_);
  }

  // The rewind is required between writing and reading the same stream. Bytes are appended by
  // count, so a NUL in the file would not cut the text short.
  std::string written() {
    std::rewind(file_.get());
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_{std::tmpfile(), &std::fclose};
  std::vector<std::string> systemLines_;
  Diag::Sinks previous_;
  int previousMask_ = 0;
};

TEST_F(DiagTest, WritesPrefixedLineAndSystemLogEntry) {
  Diag::log("source can't crop; staying full frame");
  EXPECT_EQ(written(), "[Zelvo] source can't crop; staying full frame\n");
  EXPECT_EQ(systemLines_, std::vector<std::string>{"source can't crop; staying full frame"});
}

TEST_F(DiagTest, EmptyMessageIsPrefixAndLineBreak) {
  Diag::log("");
  EXPECT_EQ(written(), "[Zelvo] \n");
}

TEST_F(DiagTest, DisabledInformationalLevelStillWritesStandardOutput) {
  setlogmask(LOG_UPTO(LOG_NOTICE));
  Diag::log("quiet");
  EXPECT_TRUE(systemLines_.empty());
  EXPECT_EQ(written(), "[Zelvo] quiet\n");
}

TEST_F(DiagTest, EscapesCharactersThatCouldForgeOrReorderALine) {
  struct Case {
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"device\n[Zelvo] forged", "device\\n[Zelvo] forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1B[31mred", "\\x1B[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7F", "del\\x7F"},
      {"\xE2\x80\xAE"
       "fdp.exe",
       "\\u{202E}fdp.exe"},  // right-to-left override
      {"\xE2\x80\xAA\xE2\x80\xAD", "\\u{202A}\\u{202D}"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},  // isolates
      {"\xE2\x80\x8E\xE2\x80\x8F", "\\u{200E}\\u{200F}"},    // marks
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u{2028}\\u{2029}"},    // line, paragraph separators
      {"\xC2\x85next", "\\u{0085}next"},                     // C1 next line
      {"\xFF\xFEname", "\\xFF\\xFEname"},                    // not UTF-8
      {"cut\xE2\x80", "cut\\xE2\\x80"},                      // truncated sequence
      {"\xC0\xAF", "\\xC0\\xAF"},                            // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                   // surrogate
      // Left as they are: ordinary text, non-ASCII letters, neighbours of the
      // escaped ranges, and backslashes.
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x90\xA2", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x90\xA2"},
      {"\xC2\xA0\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D", "\xC2\xA0\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D"},
      {"C:\\path\\n", "C:\\path\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    systemLines_.clear();
    // The cases share one file: going back to the start and truncating keeps a long earlier line
    // from leaving its tail behind a shorter one.
    std::rewind(file_.get());
    ASSERT_EQ(ftruncate(fileno(file_.get()), 0), 0);
    Diag::log(c.message);
    EXPECT_EQ(written(), "[Zelvo] " + c.logged + "\n");
    EXPECT_EQ(systemLines_, std::vector<std::string>{c.logged});
  }
}

TEST_F(DiagTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string filler(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &filler] {
      for (int i = 0; i < kLines; ++i) {
        // The recording lambda takes no lock, so this test also relies on Diag calling it from one
        // thread at a time.
        Diag::log("thread " + std::to_string(t) + " " + filler);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const std::string text = written();
  std::vector<int> perThread(kThreads, 0);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without this stop, npos + 1 would wrap to 0 and the loop would start over forever.
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    bool matched = false;
    for (int t = 0; t < kThreads; ++t) {
      if (line == "[Zelvo] thread " + std::to_string(t) + " " + filler) {
        ++perThread[t];
        matched = true;
      }
    }
    ASSERT_TRUE(matched) << line;
    start = end + 1;
  }
  EXPECT_EQ(perThread, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(systemLines_.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace zelvo
