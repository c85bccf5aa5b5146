#include "core/protocol/serial_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <pthread.h>
#include <atomic>

namespace zelvo {

// The handle holds the timer and the queue only weakly: the timer belongs to
// the work on the queue, so a handle kept after its queue is gone holds
// nothing of it.
struct SerialQueue::DelayedWork::State {
  std::atomic<bool> cancelled{false};
  std::weak_ptr<Loop> loop;
  std::weak_ptr<boost::asio::steady_timer> timer;  // touched on the queue only
};

void SerialQueue::DelayedWork::cancel() {
  if (!state_ || state_->cancelled.exchange(true)) {
    return;
  }
  // The armed timer is stopped as well, so that it lets go of its work (and
  // whatever that holds) now rather than when it would have been due.
  if (auto loop = state_->loop.lock()) {
    boost::asio::post(loop->context, [state = state_] {
      if (auto timer = state->timer.lock()) {
        timer->cancel();
      }
    });
  }
}

bool SerialQueue::DelayedWork::isCancelled() const { return !state_ || state_->cancelled.load(); }

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), loop_(std::make_shared<Loop>()) {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  // Linux keeps 15 characters of a thread name.
  thread_ = std::thread([loop = loop_, threadName = name_.substr(0, 15), &started] {
    pthread_setname_np(pthread_self(), threadName.c_str());
    started.set_value(std::this_thread::get_id());
    loop->context.run();
  });
  threadId_ = id.get();
}

SerialQueue::~SerialQueue() {
  loop_->guard.reset();
  loop_->context.stop();
  if (isCurrent()) {
    // The last owner let go from inside a work item: the thread cannot join
    // itself, it ends once that item returns.
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

void SerialQueue::post(std::function<void()> work) { boost::asio::post(loop_->context, std::move(work)); }

SerialQueue::DelayedWork SerialQueue::postAfter(Clock::duration delay, std::function<void()> work) {
  auto state = std::make_shared<DelayedWork::State>();
  state->loop = loop_;
  DelayedWork handle(state);
  // The timer is made and armed on the queue, since asio timers are not
  // thread-safe. Its own wait keeps it alive; when the queue goes, the pending
  // wait and the timer go with the io_context.
  post([&context = loop_->context, state, delay, work = std::move(work)]() mutable {
    if (state->cancelled.load()) {
      return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(context, delay);
    state->timer = timer;
    timer->async_wait([timer, state, work = std::move(work)](const boost::system::error_code& error) {
      if (!error && !state->cancelled.load()) {
        work();
      }
    });
  });
  return handle;
}

}  // namespace zelvo
