#include "app/session/audio/audio_capture_pulse.h"

#include "core/protocol/diag.h"
#include "core/session/zelvo_audio.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zelvo {

namespace {

// The recording's fragment: small, so audio is handed on within milliseconds.
constexpr pa_usec_t fragmentDuration = 10 * PA_USEC_PER_MSEC;
// The default sink's monitor, resolved by the server.
constexpr const char* monitorOfDefaultSink = "@DEFAULT_MONITOR@";

constexpr pa_sample_spec captureSpec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(ZelvoAudio::sampleRate),
                                     static_cast<std::uint8_t>(ZelvoAudio::channels)};

struct MainloopDeleter {
  void operator()(pa_threaded_mainloop* mainloop) const { pa_threaded_mainloop_free(mainloop); }
};
// The context and stream deleters run with the mainloop locked.
struct ContextDeleter {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
// Holds the last reference of a stream whose creation the server had not
// answered when it was let go: such a stream takes no disconnect yet, and
// left alone it would record on the server until the connection closes.
void endWhenSettled(pa_stream* stream, void*) {
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      break;
    default:
      break;
  }
}
struct StreamDeleter {
  void operator()(pa_stream* stream) const {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING) {
      pa_stream_set_state_callback(stream, endWhenSettled, nullptr);
      return;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (state == PA_STREAM_READY) {
      pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
  }
};

class MainloopLock {
public:
  explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) { pa_threaded_mainloop_lock(mainloop_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

private:
  pa_threaded_mainloop* mainloop_;
};

std::string contextError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

// Everything PulseAudio: touched only with the mainloop locked (PulseAudio's
// callbacks run that way on its own thread). Nothing here waits for the
// server: each step is started and the server's answer, or the deadline,
// takes it on from PulseAudio's thread.
struct AudioCapture::Pulse {
  std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> mainloop;
  std::unique_ptr<pa_context, ContextDeleter> context;
  std::unique_ptr<pa_stream, StreamDeleter> stream;
  std::optional<std::string> server;
  pa_usec_t connectTimeout = 0;
  pa_usec_t retryInterval = 0;
  // Where buffers go. A plain pointer: the capture stops this thread, then
  // its queue, before it goes, so a posted buffer is delivered while the
  // capture is whole or never; and delivery never keeps the capture alive.
  AudioCapture* owner = nullptr;
  SerialQueue* queue = nullptr;
  pa_time_event* deadline = nullptr;  // while connecting
  pa_time_event* retry = nullptr;     // while waiting to try again
  bool wanted = false;                // a handler is installed
  bool formatMatches = false;
  std::uint64_t generation = 0;  // of the installed handler
  bool recording = true;         // as the handler's owner was last told, or assumes
  bool failureLogged = false;    // since recording last ran or the handler changed

  // Brings the recording in line with `wanted`, connecting first when needed.
  void update();
  void connect();
  void startRecording();
  void clearDeadline();
  void clearRetry();
  // Logs the first failure in a row, tells the owner and tries again later.
  void failed(const std::string& line);
  void setRecording(bool now);
  void post(PcmBuffer buffer);

  static void onContextState(pa_context* context, void* self);
  static void onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* now, void* self);
  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* now, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);
};

void AudioCapture::Pulse::update() {
  if (!wanted) {
    clearRetry();
    stream.reset();
    return;
  }
  if (stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()))) {
    return;
  }
  stream.reset();
  // None yet, or a server that failed or went away since: a fresh connection.
  if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get()))) {
    connect();
    return;
  }
  // Still connecting: the context's state change comes back here.
  if (pa_context_get_state(context.get()) == PA_CONTEXT_READY) {
    startRecording();
  }
}

void AudioCapture::Pulse::connect() {
  stream.reset();
  clearDeadline();
  clearRetry();
  context.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop.get()), "Zelvo Dudazurer"));
  if (!context) {
    failed("system audio unavailable: cannot make a PulseAudio context");
    return;
  }
  pa_context_set_state_callback(context.get(), onContextState, this);
  if (pa_context_connect(context.get(), server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    const std::string reason = contextError(context.get());
    context.reset();
    failed("system audio unavailable: " + reason);
    return;
  }
  deadline = pa_context_rttime_new(context.get(), pa_rtclock_now() + connectTimeout, onTimeout, this);
}

void AudioCapture::Pulse::clearDeadline() {
  if (deadline != nullptr) {
    pa_threaded_mainloop_get_api(mainloop.get())->time_free(deadline);
    deadline = nullptr;
  }
}

void AudioCapture::Pulse::clearRetry() {
  if (retry != nullptr) {
    pa_threaded_mainloop_get_api(mainloop.get())->time_free(retry);
    retry = nullptr;
  }
}

void AudioCapture::Pulse::failed(const std::string& line) {
  if (!failureLogged) {
    failureLogged = true;
    Diag::log(line);
  }
  if (!wanted) {
    return;
  }
  setRecording(false);
  if (retry == nullptr) {
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, retryInterval);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop.get());
    retry = api->time_new(api, &when, onRetry, this);
  }
}

void AudioCapture::Pulse::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
  auto* pulse = static_cast<Pulse*>(self);
  api->time_free(event);
  pulse->retry = nullptr;
  pulse->update();
}

void AudioCapture::Pulse::setRecording(bool now) {
  if (!wanted || now == recording) {
    return;
  }
  recording = now;
  queue->post([capture = owner, generation = generation, now] { capture->deliverState(generation, now); });
}

void AudioCapture::Pulse::onContextState(pa_context* context, void* self) {
  auto* pulse = static_cast<Pulse*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      pulse->clearDeadline();
      pulse->update();
      break;
    case PA_CONTEXT_FAILED:
      pulse->clearDeadline();
      // Dropped by the next try, not here, inside its own callback.
      pulse->failed("system audio unavailable: " + contextError(context));
      break;
    case PA_CONTEXT_TERMINATED:
      pulse->clearDeadline();
      break;
    default:
      break;
  }
}

void AudioCapture::Pulse::onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
  auto* pulse = static_cast<Pulse*>(self);
  api->time_free(event);
  pulse->deadline = nullptr;
  if (pulse->context && pa_context_get_state(pulse->context.get()) != PA_CONTEXT_READY) {
    pulse->stream.reset();
    pulse->context.reset();
    pulse->failed("system audio unavailable: the sound server did not answer");
  }
}

void AudioCapture::Pulse::startRecording() {
  clearRetry();
  pa_channel_map stereo;
  pa_channel_map_init_stereo(&stereo);
  stream.reset(pa_stream_new(context.get(), "Zelvo system audio", &captureSpec, &stereo));
  if (!stream) {
    failed("audio toggle failed: " + contextError(context.get()));
    return;
  }
  formatMatches = false;
  pa_stream_set_state_callback(stream.get(), onStreamState, this);
  pa_stream_set_read_callback(stream.get(), onRead, this);
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentDuration, &captureSpec));
  if (pa_stream_connect_record(stream.get(), monitorOfDefaultSink, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    stream.reset();
    failed("audio toggle failed: " + contextError(context.get()));
  }
}

void AudioCapture::Pulse::onStreamState(pa_stream* stream, void* self) {
  auto* pulse = static_cast<Pulse*>(self);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
      // The server converts to what was asked for; anything else is dropped.
      const pa_sample_spec* streamFormat = pa_stream_get_sample_spec(stream);
      pulse->formatMatches = streamFormat != nullptr && pa_sample_spec_equal(streamFormat, &captureSpec);
      pulse->failureLogged = false;
      pulse->setRecording(true);
      break;
    }
    case PA_STREAM_FAILED:
      // A server that went away has been reported with its context already.
      if (PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(stream)))) {
        pulse->failed("audio toggle failed: " + contextError(pa_stream_get_context(stream)));
      }
      break;
    default:
      break;
  }
}

void AudioCapture::Pulse::onRead(pa_stream* stream, std::size_t, void* self) {
  auto* pulse = static_cast<Pulse*>(self);
  constexpr std::size_t channels = ZelvoAudio::channels;
  constexpr std::size_t frameBytes = channels * sizeof(float);
  PcmBuffer buffer;
  buffer.sampleRate = ZelvoAudio::sampleRate;
  buffer.channels.resize(channels);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
      break;  // nothing (more) to read
    }
    // data is null for a hole in the recording: nothing to hand on.
    if (data != nullptr && pulse->formatMatches) {
      const auto* samples = static_cast<const std::uint8_t*>(data);
      const std::size_t frames = bytes / frameBytes;
      for (auto& channel : buffer.channels) {
        channel.reserve(channel.size() + frames);
      }
      for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
          float sample;
          std::memcpy(&sample, samples + f * frameBytes + c * sizeof(float), sizeof sample);
          buffer.channels[c].push_back(sample);
        }
      }
    }
    pa_stream_drop(stream);
  }
  if (buffer.frameCount() > 0) {
    pulse->post(std::move(buffer));
  }
}

void AudioCapture::Pulse::post(PcmBuffer buffer) {
  queue->post([capture = owner, buffer = std::move(buffer)]() mutable { capture->deliver(std::move(buffer)); });
}

std::shared_ptr<AudioCapture> AudioCapture::create(const std::optional<std::string>& server,
                                                   std::chrono::milliseconds connectTimeout,
                                                   std::chrono::milliseconds retryInterval) {
  auto capture = std::make_shared<AudioCapture>(Passkey{});
  Pulse& pulse = *capture->pulse_;
  pulse.owner = capture.get();
  pulse.queue = &capture->queue_;
  pulse.server = server;
  pulse.connectTimeout = static_cast<pa_usec_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(connectTimeout).count(), 0));
  pulse.retryInterval = static_cast<pa_usec_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(retryInterval).count(), 0));
  pulse.mainloop.reset(pa_threaded_mainloop_new());
  if (!pulse.mainloop || pa_threaded_mainloop_start(pulse.mainloop.get()) < 0) {
    Diag::log("system audio unavailable: cannot start the PulseAudio thread");
    return nullptr;
  }
  return capture;
}

AudioCapture::AudioCapture(Passkey) : pulse_(std::make_unique<Pulse>()), queue_("zelvo.capture.audio") {}

AudioCapture::~AudioCapture() {
  if (pulse_->mainloop) {
    {
      MainloopLock lock(pulse_->mainloop.get());
      pulse_->wanted = false;
      pulse_->stream.reset();
      pulse_->clearDeadline();
      pulse_->clearRetry();
      pulse_->context.reset();
    }
    // Stops PulseAudio's thread: no callback runs after this.
    pulse_->mainloop.reset();
  }
}

void AudioCapture::setHandler(Handler handler, StateHandler onState) {
  queue_.post([weak = weak_from_this(), handler = std::move(handler), onState = std::move(onState)]() mutable {
    if (auto self = weak.lock()) {
      self->applyHandler(std::move(handler), std::move(onState));
    }
  });
}

void AudioCapture::applyHandler(Handler handler, StateHandler onState) {
  handler_ = std::move(handler);
  onState_ = std::move(onState);
  ++generation_;
  MainloopLock lock(pulse_->mainloop.get());
  Pulse& pulse = *pulse_;
  pulse.wanted = static_cast<bool>(handler_);
  pulse.generation = generation_;
  pulse.recording = true;
  pulse.failureLogged = false;
  pulse.update();
}

void AudioCapture::deliverState(std::uint64_t generation, bool recording) {
  if (generation != generation_) {
    return;
  }
  if (auto onState = onState_) {
    onState(recording);
  }
}

void AudioCapture::deliver(PcmBuffer buffer) {
  if (auto handler = handler_) {
    handler(std::move(buffer));
  }
}

}  // namespace zelvo
