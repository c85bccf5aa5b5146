#pragma once

#include <chrono>
#include <memory>

namespace zelvo {

// Encoders close on their own threads, after whoever let go of them has moved
// on (closing libx265 waits for its pool threads), and the last to let go of
// one may be its own thread, long after its owner did. A close still running
// when the process exits would meet the libraries' exit-time destructors:
// libx265's cost lock and libnuma's node map gone under its threads. So each
// encoder counts from its making until its close has ended, and the process
// waits for that, up to `exitWait`, in an exit handler registered with the
// first encoder. Exit handlers run in the reverse order of their
// registration, and the libraries' own destructors were registered when they
// were loaded, or when the first encoder opened them: this one runs before
// them, once main() has returned and its objects (the encoders' owners) are
// gone.
class EncoderCloses {
public:
  // Long enough for a close on a busy machine under the sanitizers (150-200
  // ms at 1080p without them); an exit that waits longer goes on without it.
  static constexpr std::chrono::seconds exitWait{10};

  // One encoder's close, counted from begin() until this goes: with the
  // work item that holds it, or with the thread that endWithThisThread()
  // gives it to.
  class Pending {
  public:
    Pending(Pending&&) noexcept;
    Pending& operator=(Pending&&) noexcept;
    ~Pending();

  private:
    friend class EncoderCloses;
    struct Count;
    explicit Pending(std::unique_ptr<Count> count);
    std::unique_ptr<Count> count_;
  };

  // Counts an encoder that will close. Any thread.
  static Pending begin();

  // Ends `pending` when the calling thread has ended, after its function has
  // returned: for a close that is the last work of its thread, so that
  // nothing of that thread runs while the process exits.
  static void endWithThisThread(Pending pending);

  // Waits until every close begun has ended, at most `limit`; false when
  // some are still running.
  static bool waitForAll(std::chrono::milliseconds limit);
};

}  // namespace zelvo
