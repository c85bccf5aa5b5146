#include "core/protocol/serial_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <pthread.h>

namespace zelvo {

struct SerialQueue::DelayedWork::State {
  explicit State(boost::asio::io_context& context) : timer(context) {}
  std::atomic<bool> cancelled{false};
  boost::asio::steady_timer timer;
};

void SerialQueue::DelayedWork::cancel() {
  if (state_) {
    state_->cancelled.store(true);
  }
}

bool SerialQueue::DelayedWork::isCancelled() const {
  return !state_ || state_->cancelled.load();
}

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)), loop_(std::make_shared<Loop>()) {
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

void SerialQueue::post(std::function<void()> work) {
  boost::asio::post(loop_->context, std::move(work));
}

SerialQueue::DelayedWork SerialQueue::postAfter(Clock::duration delay, std::function<void()> work) {
  auto state = std::make_shared<DelayedWork::State>(loop_->context);
  DelayedWork handle(state);
  // The timer is armed on the queue, since asio timers are not thread-safe.
  post([state, delay, work = std::move(work)]() mutable {
    if (state->cancelled.load()) {
      return;
    }
    state->timer.expires_after(delay);
    state->timer.async_wait([state, work = std::move(work)](const boost::system::error_code& error) {
      if (!error && !state->cancelled.load()) {
        work();
      }
    });
  });
  return handle;
}

}  // namespace zelvo
