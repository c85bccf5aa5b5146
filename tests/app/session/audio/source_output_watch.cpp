/*
 * Runs the counting program as a child process and turns the lines it prints into a count that
 * tests can read or wait for. The constructor starts the child and a reader thread, then waits for
 * a first answer. The reader updates State under its lock and wakes waiters. Once ended is set it
 * stays set: count gives -1 and await can only time out.
 */
#include "tests/app/session/audio/source_output_watch.h"

#include "tests/support/child_process.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zelvo::testing {

// The counting program's lines, read on a thread of the watch's.
struct SourceOutputWatch::State {
  Pipe output;
  std::optional<ChildProcess> counter;
  std::thread reader;

  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;  // a first line came
  bool ended = false;     // the program failed or its output ended
  int count = -1;         // of the latest line

  void read() {
    while (auto line = readLine(output.readEnd(), std::chrono::hours(1))) {
      std::lock_guard guard(lock);
      answered = true;
      if (line->starts_with("count ")) {
        // Skips the six characters of the prefix, so "count 3" gives 3.
        count = std::stoi(line->substr(6));
      } else {
        ended = true;
        count = -1;
      }
      changed.notify_all();
    }
    std::lock_guard guard(lock);
    ended = true;
    count = -1;
    changed.notify_all();
  }
};

SourceOutputWatch::SourceOutputWatch(const std::optional<std::string>& server) : state_(std::make_unique<State>()) {
  State& state = *state_;
  if (!state.output.valid()) {
    return;
  }
  ChildProcess::Options options;
  options.arguments = {ZELVO_SOURCE_OUTPUT_COUNTER};
  if (server) {
    options.arguments.push_back(*server);
  }
  options.output = state.output.writeEnd();
  options.endGrace = std::chrono::milliseconds(0);
  state.counter.emplace(options);
  // The parent's write end must close once the child has been started; while it stayed open, the
  // reader would see no end of output and the join in the destructor would hang.
  state.output.closeWrite();
  if (!state.counter->started()) {
    return;
  }
  state.reader = std::thread([&state] { state.read(); });
  std::unique_lock guard(state.lock);
  state.changed.wait_for(guard, std::chrono::seconds(15), [&] { return state.answered || state.ended; });
}

SourceOutputWatch::~SourceOutputWatch() {
  State& state = *state_;
  // Its end closes the output, which ends the reader.
  state.counter.reset();
  // No thread exists when the constructor returned early, and joining one that was never started
  // would throw.
  if (state.reader.joinable()) {
    state.reader.join();
  }
}

bool SourceOutputWatch::connected() const {
  std::lock_guard guard(state_->lock);
  return state_->answered && !state_->ended;
}

int SourceOutputWatch::count() {
  std::lock_guard guard(state_->lock);
  return state_->ended ? -1 : state_->count;
}

bool SourceOutputWatch::await(int count, std::chrono::milliseconds limit) {
  State& state = *state_;
  std::unique_lock guard(state.lock);
  return state.changed.wait_for(guard, limit, [&] { return !state.ended && state.count == count; });
}

}  // namespace zelvo::testing
