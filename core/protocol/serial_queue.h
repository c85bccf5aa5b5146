#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace zelvo {

// One named thread running an io_context: work posted here runs one item at a
// time, in the order it was posted. Components confine their state to the
// queue they run on and reach it only through post().
class SerialQueue {
public:
  using Clock = std::chrono::steady_clock;

  // A delayed work item; cancel() from any thread keeps it from running if it
  // has not started yet, and lets go of the work soon after. Cancelling on
  // the queue itself is exact.
  class DelayedWork {
  public:
    DelayedWork() = default;
    void cancel();
    bool isCancelled() const;

  private:
    friend class SerialQueue;
    struct State;
    explicit DelayedWork(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  // True when called from this queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

  // Always asynchronous, even when called from the queue itself.
  void post(std::function<void()> work);

  DelayedWork postAfter(Clock::duration delay, std::function<void()> work);

  // Runs work on the queue and waits for its result. Calling it from the queue
  // itself would wait forever, so that is refused with std::logic_error.
  template <typename F>
  auto sync(F&& work) -> std::invoke_result_t<F&> {
    if (isCurrent()) {
      throw std::logic_error("SerialQueue::sync called from its own queue " + name_);
    }
    using Result = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  // The executor for asio objects (sockets, timers) that live on this queue.
  boost::asio::io_context& context() { return loop_->context; }
  boost::asio::io_context::executor_type executor() { return loop_->context.get_executor(); }

private:
  // Shared with the thread, so that a queue released from inside one of its
  // own work items can let the thread finish after the queue is gone.
  struct Loop {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        boost::asio::make_work_guard(context)};
  };
  std::string name_;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace zelvo
