#include "tests/app/session/audio/source_output_watch.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvo::testing {

struct SourceOutputWatch::State {
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;

  // Written on PulseAudio's thread, read by the test.
  std::mutex lock;
  std::condition_variable changed;
  pa_context_state_t contextState = PA_CONTEXT_UNCONNECTED;
  int counting = 0;           // entries of the answer being received
  int count = -1;             // of the latest answer
  std::uint64_t asked = 0;    // questions sent
  std::uint64_t answers = 0;  // answers received

  // With the mainloop locked; the number of the question.
  std::uint64_t ask() {
    std::lock_guard guard(lock);
    if (pa_operation* operation = pa_context_get_source_output_info_list(context, onInfo, this)) {
      pa_operation_unref(operation);
      ++asked;
    }
    return asked;
  }

  static void onState(pa_context* context, void* self) {
    auto* state = static_cast<State*>(self);
    const pa_context_state_t now = pa_context_get_state(context);
    if (now == PA_CONTEXT_READY) {
      pa_context_set_subscribe_callback(context, onEvent, self);
      if (pa_operation* operation =
              pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
    }
    std::lock_guard guard(state->lock);
    state->contextState = now;
    state->changed.notify_all();
  }
  // Every stream that comes or goes leads to a fresh count; answers come
  // in the order asked, so the latest holds the server's latest state.
  static void onEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
    static_cast<State*>(self)->ask();
  }
  static void onInfo(pa_context*, const pa_source_output_info* info, int eol, void* self) {
    auto* state = static_cast<State*>(self);
    std::lock_guard guard(state->lock);
    if (eol == 0 && info != nullptr) {
      ++state->counting;
      return;
    }
    state->count = eol < 0 ? -1 : state->counting;
    state->counting = 0;
    ++state->answers;
    state->changed.notify_all();
  }
};

SourceOutputWatch::SourceOutputWatch(const std::optional<std::string>& server) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.mainloop = pa_threaded_mainloop_new();
  if (state.mainloop == nullptr) {
    return;
  }
  pa_threaded_mainloop_lock(state.mainloop);
  state.context = pa_context_new(pa_threaded_mainloop_get_api(state.mainloop), "Zelvo test watch");
  if (state.context != nullptr) {
    pa_context_set_state_callback(state.context, State::onState, &state);
    pa_context_connect(state.context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  }
  pa_threaded_mainloop_unlock(state.mainloop);
  pa_threaded_mainloop_start(state.mainloop);
  std::unique_lock guard(state.lock);
  state.changed.wait_for(guard, std::chrono::seconds(15), [&] {
    return !PA_CONTEXT_IS_GOOD(state.contextState) || state.contextState == PA_CONTEXT_READY;
  });
}

SourceOutputWatch::~SourceOutputWatch() {
  State& state = *state_;
  if (state.mainloop == nullptr) {
    return;
  }
  pa_threaded_mainloop_stop(state.mainloop);
  if (state.context != nullptr) {
    pa_context_set_state_callback(state.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(state.context, nullptr, nullptr);
    pa_context_disconnect(state.context);
    pa_context_unref(state.context);
  }
  pa_threaded_mainloop_free(state.mainloop);
}

bool SourceOutputWatch::connected() const {
  std::lock_guard guard(state_->lock);
  return state_->contextState == PA_CONTEXT_READY;
}

int SourceOutputWatch::count() {
  if (!connected()) {
    return -1;
  }
  State& state = *state_;
  pa_threaded_mainloop_lock(state.mainloop);
  const std::uint64_t asked = state.ask();
  pa_threaded_mainloop_unlock(state.mainloop);
  std::unique_lock guard(state.lock);
  // Answers come in order: the one asked for is in once this many came.
  if (!state.changed.wait_for(guard, std::chrono::seconds(15), [&] { return state.answers >= asked; })) {
    return -1;
  }
  return state.count;
}

bool SourceOutputWatch::await(int count, std::chrono::milliseconds limit) {
  if (this->count() == count) {
    return true;
  }
  State& state = *state_;
  std::unique_lock guard(state.lock);
  return state.changed.wait_for(guard, limit, [&] { return state.count == count; });
}

}  // namespace zelvo::testing
