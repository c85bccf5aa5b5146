#pragma once

#include "core/protocol/control_message.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/wire_message.h"
#include "core/session/bounded_backlog.h"
#include "core/session/frame_encoder.h"
#include "core/session/frame_source.h"
#include "core/session/injection_stop.h"
#include "core/session/input_gate.h"
#include "core/session/input_sink.h"
#include "core/session/live_composition.h"
#include "core/session/live_compositions.h"
#include "core/session/main_scheduler.h"
#include "core/session/recent_ids.h"
#include "core/session/session_link.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo {

// The engine of the live session, between the active link, the capture
// source, the encoder it makes itself and the input sink. It paces a source
// that can be paced by the encoder: a frame is asked for only while none is
// being encoded, so that no captured frame waits for the encoder. It keeps
// one captured frame waiting (for acknowledgements, or from a source that
// is not paced) and at most two video packets unacknowledged,
// forces keyframes, announces geometry, codec configuration and zoom
// regions, and dispatches what the client sends, admitting input only under
// the user's and the geometry's rules.
//
// What the client sends that acts on the desktop or on the session's source,
// and the controller's reconfigurations, act in the order they came: each
// waits until the input admitted before it has been injected. What does not
// act there (pings, acknowledgements, keyframe requests, files, settings)
// is handled at once, ahead of that backlog. The backlog holds a few
// megabytes at most: what the client sends beyond that is refused as it
// comes and counted as rejected, never held.
//
// Every field lives on the serial queue "zelvo.pipeline"; every public
// operation hops onto it and returns at once. Callbacks other than onStats
// are called on that queue; onStats is posted to the main scheduler. Install
// the callbacks once, before the first attach.
class StreamPipeline : public std::enable_shared_from_this<StreamPipeline> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  struct Stats {
    std::int64_t sent = 0;
    std::int64_t dropped = 0;
    std::int64_t inputs = 0;
    std::int64_t rejectedInputs = 0;
    std::string codec = "\u2013";
    friend bool operator==(const Stats&, const Stats&) = default;
  };

  using Clock = std::chrono::steady_clock;
  // What admitted input may hold while it waits, in bytes. A key takes
  // 3 ms to type (the pause after its press and after its release), and a
  // text carries at most four bytes a key, so a full budget is thirteen
  // minutes of typing or more: nobody waits for that, and holding more only
  // costs memory. It holds eight of the largest texts, so that pasting a
  // few is never refused.
  static constexpr std::size_t backlogBudget = std::size_t{1} << 20;
  // Room beyond the budget for what is lost when refused rather than
  // merely typed late: the requests that wait behind input (applications,
  // clipboard, display choice, Spaces) and keys and buttons let go. A
  // clipboard picture in the largest frame the link takes is 0.75 MiB once
  // decoded; two fit.
  static constexpr std::size_t backlogReserve = std::size_t{2} << 20;

  // Makes the encoder of the given codec for pictures of the given size;
  // nothing when that codec cannot be had here.
  using EncoderFactory =
      std::function<std::shared_ptr<FrameEncoder>(VideoCodec codec, PixelSize size, std::int64_t bitRate)>;
  struct Options {
    EncoderFactory makeEncoder;
    // Where onStats runs; without one, statistics are only logged.
    std::shared_ptr<MainScheduler> main;
    // Time for the acknowledgement stall check and the injection slices.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    BacklogLimits backlog{backlogBudget, backlogReserve};
  };

  static constexpr int maxInFlight = 2;
  static constexpr std::chrono::seconds ackStallTimeout{2};
  static constexpr std::int64_t statsLogInterval = 30;
  static constexpr std::int64_t hevcBitRate = 8'000'000;
  static constexpr int spaceRequestCapacity = 64;
  static constexpr std::size_t maxTextCharacters = 2000;
  // What one text or dictation may carry: more bytes than any real text of
  // maxTextCharacters takes, and characters of at most a base and the 30
  // combining marks in a row that stream-safe text allows. Each code point
  // is a key typed, so these bound a message's keys.
  static constexpr std::size_t maxTextBytes = 64 * maxTextCharacters;
  static constexpr std::size_t maxCharacterCodePoints = 31;
  // Dictations kept open at once. A phone dictates one text at a time; a
  // new one may begin before the last one's commit arrives, and a few more
  // cost little (each holds at most one transcript). Beginning one more
  // stops the one left longest without an update.
  static constexpr std::size_t maxLiveDictations = 8;
  // Dictations so stopped that stay stopped for the rest of the session:
  // their updates still on the way are dropped, not typed again from the
  // start. Older ones are forgotten, so a client cannot grow the list.
  static constexpr int stoppedDictationMemory = 64;
  // Injection pauses the queue after every key, so admitted input is
  // injected in slices of about this long, with the queue's other work
  // (pings, frames, acknowledgements) served between them.
  static constexpr std::chrono::milliseconds injectionSlice{5};
  // Characters of a text handed to the sink at a time, and of those at
  // most this many code points (each one key pressed and released), so
  // that a step's keys stay few whatever a character holds. A line break
  // (carriage return and line feed) stays whole.
  static constexpr std::size_t textStepCharacters = 1;
  static constexpr std::size_t textStepCodePoints = 2;
  // What a step shows the sink of the text that follows it, so that it can
  // lend keys to the characters ahead in one keymap change: the rest of the
  // text and of the texts waiting right behind it, up to this many bytes
  // (more characters than a keyboard has spare keys).
  static constexpr std::size_t textLookAheadBytes = 4096;
  static constexpr const char* viewOnlyReason = "View only. Turn on Allow control in Zelvo Dudazurer on your computer.";
  static constexpr const char* defaultNoSourceReason = "No display selected on the computer.";

  static std::shared_ptr<StreamPipeline> create(Options options);
  StreamPipeline(Passkey, Options options);
  ~StreamPipeline();
  StreamPipeline(const StreamPipeline&) = delete;
  StreamPipeline& operator=(const StreamPipeline&) = delete;

  // Session start: the new link is served; nothing is sent until its hello.
  // `then` runs on the pipeline's queue right after, so that whatever it
  // posts keeps its place among the pipeline's own callbacks.
  void attach(std::shared_ptr<SessionLink> link, std::function<void()> then = {});
  // Session end, or the host's decision to end it (whose close may linger):
  // control ends at once, and the current link (or whichever is current
  // when `link` is empty) is dropped; another link is ignored. `then` runs
  // on the queue right after, also when the link was not the current one.
  void detach(std::shared_ptr<SessionLink> link, std::function<void()> then = {});
  // One message of a session; messages of any link but the current one are
  // ignored. Of hellos of one link waiting here together only the newest
  // counts: it acts in its own place, the ones before it do nothing.
  void receive(WireMessage message, std::shared_ptr<SessionLink> from);
  void setFrontPID(std::int32_t pid);
  // A new capture source and input sink (either may be empty), with the
  // reason to report while there is no source.
  void configure(std::shared_ptr<FrameSource> source, std::shared_ptr<InputSink> sink,
                 std::optional<std::string> reason);
  // A captured frame (from the capture queue). With the source that took
  // it: dropped unless that is the source configured last, and kept for it
  // while its configuration still waits behind input, so that a still
  // screen's first picture is not lost.
  void push(PixelBufferRef picture, MediaTime pts, std::optional<std::weak_ptr<FrameSource>> from = std::nullopt);
  void setAllowInput(bool allowed);
  void setInputBlockedReason(std::optional<std::string> reason);

  // The source configured last, also while it waits behind input; read
  // without waiting for the queue, so the main thread may ask.
  std::shared_ptr<FrameSource> currentSource() const;
  // A blocking read on the pipeline's queue; never call it from there nor
  // from the main thread.
  Stats currentStats();

  std::function<void(Stats)> onStats;
  std::function<void(std::uint32_t displayID)> onRemoteSelectDisplay;
  std::function<void(bool enabled, double aspect)> onPhoneDisplay;
  std::function<void(bool exclusive)> onPhoneDisplayExclusive;
  std::function<void(std::int32_t pid)> onActivateApp;
  // A paste comes with the ticket it must go down with: none once control
  // has ended since the request was taken.
  std::function<void(std::optional<std::string> text, std::optional<Bytes> image, std::optional<InjectionTicket> paste)>
      onClipboard;
  std::function<void(bool enabled)> onClipboardSync;
  std::function<void(Uuid id, std::string name, std::int64_t size)> onFileStart;
  std::function<void(FileChunk chunk)> onFileChunk;
  std::function<void(Uuid id)> onFileCancel;
  std::function<void(std::vector<std::string> bundleIDs)> onPinnedApps;
  std::function<void(std::string bundleID)> onOpenApp;
  std::function<void(bool listen)> onAudioListen;
  std::function<void(DisconnectAction action)> onDisconnectAction;

private:
  struct Frame {
    PixelBufferRef picture;
    MediaTime pts{};
    std::optional<Rect> region;
  };
  struct RegionSwitch {
    std::optional<Rect> region;
    MediaTime from{};
  };
  // What an encode request was made for; its result counts only while all
  // of it is still current.
  struct EncodeRequest {
    std::weak_ptr<SessionLink> link;
    std::uint64_t revision = 0;
    std::weak_ptr<FrameEncoder> encoder;
    std::optional<Rect> region;
    std::uint64_t setup = 0;
  };
  // Admitted input, and the requests behind it, waiting their turn in the
  // order they came.
  struct PendingText {
    std::string text;
    std::size_t typed = 0;  // bytes already handed to the sink
  };
  struct PendingSpace {
    std::uint64_t id = 0;
    SpaceDirection direction = SpaceDirection::left;
  };
  // A dictation update: its bookkeeping is a step of its own, then the edit
  // it yields is typed, backspaces first.
  struct PendingDictation {
    ControlMessage::Dictation update;
    bool composed = false;
    int deletes = 0;  // each pressed and released
    PendingText insert{};
  };
  // A client request that acts on the desktop or on the source.
  struct PendingRequest {
    ControlMessage message;
  };
  struct PendingConfigure {
    std::shared_ptr<FrameSource> source;
    std::shared_ptr<InputSink> sink;
    std::optional<std::string> reason;
  };
  using PendingInput =
      std::variant<InputAction, PendingText, PendingSpace, PendingDictation, PendingRequest, PendingConfigure>;
  // What an end drops of the backlog: control ending drops input and what
  // needs control; the session ending drops all the client sent.
  enum class Ending { control, session };
  class EncodeTicket;

  // All below run on queue_.
  void attachOnQueue(std::shared_ptr<SessionLink> link);
  void dropLink();
  void resetRegion();
  // Control ends: what waits is dropped as `ending` says, and the sink lets
  // go of everything it holds.
  void endControl(Ending ending);
  void releaseSink();
  void sendInputState();
  void configureOnQueue(std::shared_ptr<FrameSource> source, std::shared_ptr<InputSink> sink,
                        std::optional<std::string> reason);
  void applyConfigure(PendingConfigure configure);
  void configureStream();
  // The part of a stream set-up that does not depend on the encoder: the
  // geometry, the input state and a keyframe of the last picture.
  void announceStream();
  void invalidateEncoder();
  // `from`: the source that captured it, when the caller knows.
  void pushOnQueue(PixelBufferRef picture, MediaTime pts, std::optional<std::weak_ptr<FrameSource>> from);
  void pump();
  void encodePending();
  void askForFrame();
  void didEncode(std::optional<EncodedFrame> frame, const EncodeRequest& request);
  void scheduleRegionSwitch(std::optional<Rect> region, MediaTime from, std::uint64_t epoch);
  void frameAcknowledged();
  void keyframeRequested();
  void send(ControlMessage message);
  void publishStats();

  // Control dispatch and input admission.
  // Taken by value: what waits in the backlog is moved there, not copied.
  void dispatch(WireMessage message);
  void dispatchControl(ControlMessage message);
  void handleHello(const ControlMessage::ClientHello& hello);
  // Whether a newer hello of `from` than number `serial` was received.
  bool helloSuperseded(const std::shared_ptr<SessionLink>& from, std::uint64_t serial) const;
  void handleInput(const ControlMessage::Input& input);
  void handleText(const ControlMessage::Text& text);
  void handleViewport(const ControlMessage::Viewport& viewport);
  void handleSpace(const ControlMessage::Space& space);
  void handleFileStart(const ControlMessage::FileStart& start);
  void handleDictation(ControlMessage::Dictation dictation);
  void handleRequest(const ControlMessage& message);
  // The bookkeeping of a dictation update in its turn; the edit to type.
  std::optional<LiveComposition::Edit> composeDictation(const ControlMessage::Dictation& dictation);
  bool allowed() const { return gate_.hostAllowsInput && !blockedReason_; }
  // Whether a client's text or dictation may wait to be typed: control on,
  // room in the backlog, within the size and character limits. What may not
  // is counted as refused.
  bool admitsText(std::string_view text);

  // Injection in order and in slices (stream_pipeline_input.cpp).
  // False when the backlog had no room for it: nothing of it acts.
  [[nodiscard]] bool inject(PendingInput input);
  // Whether a text or dictation of this many bytes would find room.
  bool backlogFits(std::size_t textBytes) const;
  void backlogRefused();
  void postSlice();
  void injectPending();
  // One step of the oldest pending input; true once it is all injected.
  bool injectStep(PendingInput& input);
  // With a sink; `text` is the front of the backlog or part of it.
  bool typeStep(PendingText& text);
  // What follows a step whose own text goes on with `rest`: that, and the
  // texts that wait next in the backlog, typed next and in order. Joined
  // in `joined` when it takes more than `rest`.
  std::string_view textAhead(std::string_view rest, std::string& joined) const;
  bool dictationStep(PendingDictation& dictation);
  void switchSpace(const PendingSpace& space);
  // True when input was dropped.
  bool dropPendingInput(Ending ending);
  // The end that halted typing is handled: what it left goes on.
  void resumeInjection(std::uint64_t handled);

  const EncoderFactory makeEncoder_;
  const std::shared_ptr<MainScheduler> main_;
  const std::function<Clock::time_point()> now_;

  std::shared_ptr<SessionLink> link_;
  std::shared_ptr<FrameSource> source_;
  std::shared_ptr<InputSink> sink_;
  RecentIDs spaceRequests_{spaceRequestCapacity};
  std::shared_ptr<FrameEncoder> encoder_;
  std::vector<VideoCodec> codecs_;
  std::uint64_t revision_ = 0;
  // The allow switch lives here alone. Its revision runs ahead of
  // revision_ by the reconfigurations waiting in the backlog, so that no
  // input is admitted for a geometry about to go.
  InputGate gate_;
  std::uint64_t pendingConfigures_ = 0;
  // The source of the newest reconfiguration still waiting, and the last
  // picture it captured meanwhile: its first one on a still screen.
  std::weak_ptr<FrameSource> awaitedSource_;
  std::optional<Frame> awaitedFrame_;
  std::uint64_t sequence_ = 0;
  int inFlight_ = 0;
  std::optional<Frame> pending_;
  std::optional<Frame> lastFrame_;
  std::optional<Rect> captureRegion_;
  std::optional<RegionSwitch> regionSwitch_;
  std::optional<Rect> sentRegion_;
  // Raised whenever crops are reset, so that a crop completion from before
  // then is not taken for the current source's.
  std::uint64_t regionEpoch_ = 0;
  bool wantsRegions_ = false;
  bool encoding_ = false;
  bool frameAsked_ = false;  // the source was asked and has not delivered since
  std::shared_ptr<EncodeTicket> outstanding_;
  bool needKeyframe_ = true;
  // Raised by every stream set-up: an encode asked for before it is not
  // sent, even when the encoder was kept.
  std::uint64_t setup_ = 0;
  // The codec configuration the current encoder gave last, and whether the
  // client is still to be told it, before the next keyframe: a hello that
  // kept the encoder owes it again, since its keyframes do not repeat it.
  std::optional<ControlMessage::CodecConfig> encoderConfig_;
  bool configOwed_ = false;
  bool started_ = false;
  Stats stats_;
  std::uint64_t videoBytes_ = 0;  // video data sent on the current link, for the log
  Clock::time_point lastAckTime_;
  LiveCompositions compositions_{maxLiveDictations, stoppedDictationMemory};
  BoundedBacklog<PendingInput> pendingInput_;
  // Told in the log once until something is admitted again.
  bool backlogRefusing_ = false;
  bool slicePosted_ = false;
  Clock::time_point sliceStart_{};
  Clock::time_point lastInjected_{};
  std::int32_t frontPID_ = 0;
  std::optional<std::string> blockedReason_;
  std::string noSourceReason_ = defaultNoSourceReason;

  // The gate of every injection, the sink's and the clipboard's paste:
  // halted on the caller's thread by whatever ends control, so that nothing
  // more goes down from then on; resumed on the queue once that end is
  // handled.
  const std::shared_ptr<InjectionStop> stop_ = std::make_shared<InjectionStop>();
  // What callers handed over last, kept on their side of the queue: the
  // source for currentSource(), the link to know whose end a detach is.
  mutable std::mutex handedLock_;
  std::shared_ptr<FrameSource> handedSource_;
  std::weak_ptr<SessionLink> handedLink_;
  // The newest hello received, by number, and its link.
  std::uint64_t hellosReceived_ = 0;
  std::weak_ptr<SessionLink> newestHelloLink_;

  // Last, so that its thread stops before the state above goes.
  SerialQueue queue_{"zelvo.pipeline"};
};

}  // namespace zelvo
