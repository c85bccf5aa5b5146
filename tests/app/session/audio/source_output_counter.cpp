// Prints the number of recording streams (source outputs) of a sound server
// as "count <n>" once it has subscribed to their changes, and again after
// every change; "failed" when the server cannot be reached. The server is the
// argument (a PulseAudio server string), or $PULSE_SERVER, or the default
// one. Runs until it is ended.
//
// A program of its own so that a test's process holds one PulseAudio client,
// the one under test: libpulse keeps process-wide free lists of its objects
// behind atomics that the thread sanitizer does not see, so two clients on
// two threads of one process hand those objects to each other unsynchronised
// in its eyes.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>

#include <cstdint>
#include <cstdio>

namespace {

struct Counter {
  pa_mainloop* mainloop = nullptr;
  int counting = 0;  // entries of the answer being received

  static void ask(pa_context* context, void* self) {
    if (pa_operation* operation = pa_context_get_source_output_info_list(context, onInfo, self)) {
      pa_operation_unref(operation);
    }
  }
  static void onState(pa_context* context, void* self) {
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(context, onEvent, self);
        if (pa_operation* operation =
                pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr)) {
          pa_operation_unref(operation);
        }
        // Answered after the subscription: no change falls between the two.
        ask(context, self);
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        std::puts("failed");
        std::fflush(stdout);
        pa_mainloop_quit(static_cast<Counter*>(self)->mainloop, 1);
        break;
      default:
        break;
    }
  }
  // Every stream that comes or goes leads to a fresh count; answers come in
  // the order asked, so the latest printed holds the server's latest state.
  static void onEvent(pa_context* context, pa_subscription_event_type_t, std::uint32_t, void* self) {
    ask(context, self);
  }
  static void onInfo(pa_context*, const pa_source_output_info* info, int eol, void* self) {
    auto* counter = static_cast<Counter*>(self);
    if (eol == 0 && info != nullptr) {
      ++counter->counting;
      return;
    }
    std::printf("count %d\n", eol < 0 ? -1 : counter->counting);
    std::fflush(stdout);
    counter->counting = 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Counter counter;
  counter.mainloop = pa_mainloop_new();
  pa_context* context =
      counter.mainloop ? pa_context_new(pa_mainloop_get_api(counter.mainloop), "Zelvo test watch") : nullptr;
  if (context == nullptr) {
    std::puts("failed");
    return 1;
  }
  pa_context_set_state_callback(context, Counter::onState, &counter);
  if (pa_context_connect(context, argc > 1 ? argv[1] : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::puts("failed");
    return 1;
  }
  int status = 0;
  pa_mainloop_run(counter.mainloop, &status);
  return status;
}
