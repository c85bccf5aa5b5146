#include "app/session/encode/hevc_encoder_ffmpeg.h"

#include "app/session/encode/completion_once.h"
#include "app/session/encode/cpu_confinement.h"
#include "app/session/encode/encoder_closes.h"
#include "app/session/encode/ffmpeg_handles.h"
#include "app/session/encode/ffmpeg_log_capture.h"
#include "app/session/encode/hevc_nal_units.h"
#include "app/session/encode/presentation_time.h"
#include "app/session/encode/process_threads.h"
#include "app/session/encode/worker_priority.h"
#include "core/protocol/diag.h"
#include "core/protocol/thread_name_scope.h"
#include "core/session/start_result.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <sched.h>

#include <algorithm>
#include <deque>
#include <set>
#include <thread>
#include <utility>

namespace zelvo {

namespace {

constexpr int framesPerSecond = 30;
constexpr int keyframeInterval = 240;
// Pictures whose times the encoder may still hold; bounds the table when a
// backend swallows pictures without output.
constexpr std::size_t maxPendingTimes = 64;
// Slices of the colour conversion run side by side; beyond a few the
// hand-over costs more than it saves.
constexpr int maxConverterThreads = 4;
// What the hardware backends are tried with once, to learn whether they open
// at all: a size and rate that every HEVC encoder takes.
constexpr int probeWidth = 1280;
constexpr int probeHeight = 720;
constexpr std::int64_t probeBitRate = 8'000'000;

// The CPUs this process may run on (taskset, cgroups), not all the
// machine has: thread pools sized beyond them only wait on each other.
int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

struct Backend {
  const char* name;
  AVPixelFormat softwareFormat;  // what the converter writes
  bool uploadsToSurfaces;        // pictures go to VAAPI surfaces first
  bool hardware;                 // tried only where it opened once
};

// In order of preference: hardware first, a machine without a GPU gets libx265.
constexpr Backend backends[] = {
    {"hevc_vaapi", AV_PIX_FMT_NV12, true, true},
    {"hevc_nvenc", AV_PIX_FMT_YUV420P, false, true},
    {"libx265", AV_PIX_FMT_YUV420P, false, false},
};

class Dictionary {
public:
  Dictionary() = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary() { av_dict_free(&entries_); }
  void set(const char* key, const char* value) { av_dict_set(&entries_, key, value, 0); }
  AVDictionary** get() { return &entries_; }

private:
  AVDictionary* entries_ = nullptr;
};

void setBackendOptions(const Backend& backend, Dictionary& options) {
  const std::string name = backend.name;
  if (name == "libx265") {
    options.set("preset", "ultrafast");
    options.set("tune", "zerolatency");
    options.set("profile", "main");
    // A forced keyframe must be an IDR (a CRA would need earlier pictures'
    // leading frames), and every keyframe must carry its parameter sets. One
    // frame thread: with more, x265 holds pictures back and answers late.
    // Sample adaptive offset on keyframes only (every picture would cost a
    // third more CPU): libx265 frees its SAO buffers only when an encoder's
    // last picture used it, so the encoder ends on a keyframe (see Engine).
    options.set("forced-idr", "1");
    const std::string params =
        "open-gop=0:repeat-headers=1:frame-threads=1:sao=1:selective-sao=1:log-level=error:pools=" +
        std::to_string(HEVCEncoder::waveFrontThreads());
    options.set("x265-params", params.c_str());
  } else if (name == "hevc_nvenc") {
    options.set("preset", "p1");
    options.set("tune", "ull");
    options.set("profile", "main");
    options.set("zerolatency", "1");
    options.set("delay", "0");
    options.set("forced-idr", "1");
  } else if (name == "hevc_vaapi") {
    options.set("async_depth", "1");
  }
}

}  // namespace

struct HEVCEncoder::Engine {
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  std::string backend;
  AVPixelFormat softwareFormat = AV_PIX_FMT_NONE;
  ffmpeg::BufferPtr device;    // VAAPI only
  ffmpeg::BufferPtr surfaces;  // VAAPI only
  ffmpeg::CodecContextPtr codec;
  ffmpeg::ScaleContextPtr converter;
  int converterWidth = 0;  // the source size the converter was made for
  int converterHeight = 0;
  ffmpeg::FramePtr picture;         // converted picture, in softwareFormat
  ffmpeg::FramePtr surfacePicture;  // VAAPI only
  ffmpeg::PacketPtr packet;
  std::int64_t nextPts = 0;
  std::deque<std::pair<std::int64_t, std::uint64_t>> pendingTimes;  // encoder pts, microseconds
  std::vector<std::vector<std::uint8_t>> lastParameterSets;
  // The CPUs of the thread that opened it, and the threads the backend
  // started then (libx265's), which are held to them. Their priority stays
  // their maker's by this library's nice() (worker_priority.cpp).
  std::optional<CpuConfinement> placement;
  std::vector<pid_t> workers;
  // Whether the last picture sent to the encoder was a keyframe (or none
  // was sent).
  bool endsOnKeyframe = true;
};

// libx265 (3.5) keeps an encoder's per-row SAO buffers, about 200 KB at
// 1080p, unless its last picture used SAO, which here only keyframes do: one
// more keyframe, never sent, before it closes, so that a host does not grow
// with every stream it served.
HEVCEncoder::Engine::~Engine() {
  if (endsOnKeyframe || backend != "libx265" || !codec || !picture || !packet) {
    return;
  }
  picture->pts = nextPts++;
  picture->pict_type = AV_PICTURE_TYPE_I;
  if (avcodec_send_frame(codec.get(), picture.get()) == 0) {
    while (avcodec_receive_packet(codec.get(), packet.get()) == 0) {
      av_packet_unref(packet.get());
    }
  }
}

namespace {

// A converter from BGRX pictures of the source size to the encoder's
// format and size: one swscale pass both scales and converts the colours,
// so a picture captured larger than the stream is read only once. Made again
// when the source size changes (a crop, a resized display).
bool prepareConverter(HEVCEncoder::Engine& engine, int sourceWidth, int sourceHeight, int width, int height) {
  if (engine.converter && engine.converterWidth == sourceWidth && engine.converterHeight == sourceHeight) {
    return true;
  }
  // Threaded by slices (sws_scale_frame), so that a large picture's
  // conversion does not add its whole time to every frame's latency.
  engine.converter.reset(sws_alloc_context());
  if (!engine.converter) {
    return false;
  }
  SwsContext* converter = engine.converter.get();
  av_opt_set_int(converter, "srcw", sourceWidth, 0);
  av_opt_set_int(converter, "srch", sourceHeight, 0);
  av_opt_set_int(converter, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(converter, "dstw", width, 0);
  av_opt_set_int(converter, "dsth", height, 0);
  av_opt_set_int(converter, "dst_format", engine.softwareFormat, 0);
  // Bicubic rather than fast bilinear: the halved chroma, and a shrunk
  // screen, keep no aliased edges, which cost the encoder more than the
  // filter costs here.
  av_opt_set_int(converter, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(converter, "threads", std::min(usableCpus(), maxConverterThreads), 0);
  {
    // Its slice threads start here.
    ThreadNameScope naming("zelvo.convert");
    if (sws_init_context(converter, nullptr, nullptr) < 0) {
      engine.converter.reset();
      return false;
    }
  }
  // Full-range RGB in, BT.709 limited-range YUV out, as the stream says.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(engine.converter.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  engine.converterWidth = sourceWidth;
  engine.converterHeight = sourceHeight;
  return true;
}

// Opens one backend, or says why it cannot.
StartResult openBackend(const Backend& backend, std::int64_t bitRate, int width, int height,
                        HEVCEncoder::Engine& engine) {
  const AVCodec* codec = avcodec_find_encoder_by_name(backend.name);
  if (codec == nullptr) {
    return StartResult::failed("not built in");
  }
  engine.backend = backend.name;
  engine.softwareFormat = backend.softwareFormat;

  if (backend.uploadsToSurfaces) {
    AVBufferRef* device = nullptr;
    if (int error = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0); error < 0) {
      return StartResult::failed("no VAAPI device (" + ffmpeg::errorText(error) + ")");
    }
    engine.device.reset(device);
    engine.surfaces.reset(av_hwframe_ctx_alloc(engine.device.get()));
    if (!engine.surfaces) {
      return StartResult::failed("no surface pool");
    }
    auto* pool = reinterpret_cast<AVHWFramesContext*>(engine.surfaces->data);
    pool->format = AV_PIX_FMT_VAAPI;
    pool->sw_format = backend.softwareFormat;
    pool->width = width;
    pool->height = height;
    pool->initial_pool_size = 8;
    if (int error = av_hwframe_ctx_init(engine.surfaces.get()); error < 0) {
      return StartResult::failed("surface pool: " + ffmpeg::errorText(error));
    }
    engine.surfacePicture.reset(av_frame_alloc());
    if (!engine.surfacePicture) {
      return StartResult::failed("out of memory");
    }
  }

  engine.codec.reset(avcodec_alloc_context3(codec));
  if (!engine.codec) {
    return StartResult::failed("out of memory");
  }
  AVCodecContext& context = *engine.codec;
  context.width = width;
  context.height = height;
  context.pix_fmt = backend.uploadsToSurfaces ? AV_PIX_FMT_VAAPI : backend.softwareFormat;
  context.time_base = AVRational{1, framesPerSecond};
  context.framerate = AVRational{framesPerSecond, 1};
  context.sample_aspect_ratio = AVRational{1, 1};
  context.gop_size = keyframeInterval;
  context.max_b_frames = 0;
  context.profile = FF_PROFILE_HEVC_MAIN;
  context.bit_rate = bitRate;
  // A short buffer (a quarter second) keeps every picture near the average
  // rate, so no picture takes long on the link.
  context.rc_max_rate = bitRate;
  context.rc_buffer_size = static_cast<int>(bitRate / 4);
  context.color_range = AVCOL_RANGE_MPEG;
  context.colorspace = AVCOL_SPC_BT709;
  context.color_primaries = AVCOL_PRI_BT709;
  context.color_trc = AVCOL_TRC_BT709;
  if (engine.surfaces) {
    context.hw_frames_ctx = av_buffer_ref(engine.surfaces.get());
    if (context.hw_frames_ctx == nullptr) {
      return StartResult::failed("out of memory");
    }
  }
  Dictionary options;
  setBackendOptions(backend, options);
  engine.placement = CpuConfinement::ofCallingThread();
  const std::set<pid_t> threadsBefore = threadIds();
  {
    // The encoder's worker threads start here.
    ThreadNameScope naming(hevcWorkerName);
    if (int error = avcodec_open2(&context, codec, options.get()); error < 0) {
      return StartResult::failed(ffmpeg::errorText(error));
    }
  }
  engine.workers = threadsStartedSince(threadsBefore, hevcWorkerName);
  if (engine.placement) {
    engine.placement->apply(engine.workers);
  }

  if (!prepareConverter(engine, width, height, width, height)) {
    return StartResult::failed("no colour converter");
  }
  engine.picture.reset(av_frame_alloc());
  engine.packet.reset(av_packet_alloc());
  if (!engine.picture || !engine.packet) {
    return StartResult::failed("out of memory");
  }
  engine.picture->format = backend.softwareFormat;
  engine.picture->width = width;
  engine.picture->height = height;
  engine.picture->color_range = AVCOL_RANGE_MPEG;
  engine.picture->colorspace = AVCOL_SPC_BT709;
  engine.picture->color_primaries = AVCOL_PRI_BT709;
  engine.picture->color_trc = AVCOL_TRC_BT709;
  if (int error = av_frame_get_buffer(engine.picture.get(), 0); error < 0) {
    return StartResult::failed("picture buffer: " + ffmpeg::errorText(error));
  }
  return StartResult::started();
}

// Tries each hardware backend once and logs the outcome; FFmpeg's own
// messages about a failure go into that line instead of being printed.
std::vector<const Backend*> probeHardware() {
  std::vector<const Backend*> opening;
  std::string failures;
  for (const Backend& backend : backends) {
    if (!backend.hardware) {
      continue;
    }
    std::string messages;
    StartResult opened;
    {
      ffmpeg::LogCapture capture(messages);
      HEVCEncoder::Engine engine;
      opened = openBackend(backend, probeBitRate, probeWidth, probeHeight, engine);
    }
    if (opened.ok()) {
      opening.push_back(&backend);
      continue;
    }
    failures += std::string(failures.empty() ? "" : "; ") + backend.name + ": " + opened.reason +
                (messages.empty() ? "" : " (" + messages + ")");
  }
  std::string found;
  for (const Backend* backend : opening) {
    found += std::string(found.empty() ? "" : ", ") + backend->name;
  }
  Diag::log("HEVC hardware encoders: " + (found.empty() ? std::string("none") : found) +
            (failures.empty() ? "" : " (" + failures + ")"));
  return opening;
}

// The backends to try, in order of preference: the hardware ones that opened
// when first asked, in this process, then libx265. A machine's encoders do
// not come and go, and asking again would log the same failure at every
// stream start.
std::vector<const Backend*> backendsToTry() {
  static const std::vector<const Backend*> hardware = probeHardware();
  std::vector<const Backend*> order = hardware;
  for (const Backend& backend : backends) {
    if (!backend.hardware) {
      order.push_back(&backend);
    }
  }
  return order;
}

}  // namespace

int HEVCEncoder::waveFrontThreads() { return std::min(usableCpus(), maxWaveFrontThreads); }

std::shared_ptr<HEVCEncoder> HEVCEncoder::create(std::int64_t bitRate, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width <= 0 || height <= 0 || bitRate <= 0) {
    Diag::log("HEVC encoder unavailable at " + size + ": invalid settings");
    return nullptr;
  }
  std::string reasons;
  for (const Backend* backend : backendsToTry()) {
    auto engine = std::make_unique<Engine>();
    const StartResult opened = openBackend(*backend, bitRate, width, height, *engine);
    if (opened.ok()) {
      return std::make_shared<HEVCEncoder>(Passkey{}, std::move(engine), width, height);
    }
    reasons += std::string(reasons.empty() ? "" : "; ") + backend->name + ": " + opened.reason;
  }
  Diag::log("HEVC encoder unavailable at " + size + ": " + reasons);
  return nullptr;
}

HEVCEncoder::HEVCEncoder(Passkey, std::unique_ptr<Engine> engine, int width, int height)
    : queue_(std::make_shared<SerialQueue>("zelvo.encoder")),
      backend_(engine->backend),
      width_(width),
      height_(height),
      engine_(std::move(engine)),
      closing_(EncoderCloses::begin()) {}

// Closing the engine may encode one more picture (see Engine) and waits for
// libx265's threads: 150-200 ms at 1080p on a busy machine. It
// runs on the encoder's queue, after the requests still queued there, and not
// on the thread that happened to let go last (the pipeline's, at a session
// change). An exiting process waits for it, until the queue's thread has
// ended (EncoderCloses).
HEVCEncoder::~HEVCEncoder() {
  queue_->post([queue = queue_, engine = std::shared_ptr<Engine>(std::move(engine_)), ended = std::move(onEnded),
                closing = std::make_shared<EncoderCloses::Pending>(std::move(closing_))]() mutable {
    engine.reset();
    if (ended) {
      ended();
    }
    // Usually the last owner: the queue's thread then ends once this item
    // returns.
    queue.reset();
    EncoderCloses::endWithThisThread(std::move(*closing));
  });
}

void HEVCEncoder::encode(PixelBufferRef picture, MediaTime pts, bool forceKeyframe, Completion completion) {
  auto once = std::make_shared<CompletionOnce>(std::move(completion));
  queue_->post([weak = weak_from_this(), picture = std::move(picture), pts, forceKeyframe, once] {
    std::optional<EncodedFrame> frame;
    if (auto self = weak.lock(); self && picture) {
      frame = self->encodeNow(*picture, pts, forceKeyframe);
    }
    (*once)(std::move(frame));
  });
}

void HEVCEncoder::invalidate() {
  queue_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->engine_.reset();
    }
  });
}

namespace {

void keepPixels(void*, std::uint8_t*) {}

// BGRX to the encoder's format, into engine.picture. The picture is lent to
// swscale as a frame whose buffer it does not own (the caller holds the
// picture until this returns), so that it is not copied first.
bool convert(HEVCEncoder::Engine& engine, const PixelBuffer& picture) {
  ffmpeg::FramePtr source(av_frame_alloc());
  if (!source) {
    return false;
  }
  const std::size_t size = picture.stride() * static_cast<std::size_t>(picture.height());
  source->buf[0] =
      av_buffer_create(const_cast<std::uint8_t*>(picture.data()), size, keepPixels, nullptr, AV_BUFFER_FLAG_READONLY);
  if (source->buf[0] == nullptr) {
    return false;
  }
  source->data[0] = source->buf[0]->data;
  source->linesize[0] = static_cast<int>(picture.stride());
  source->format = AV_PIX_FMT_BGR0;
  source->width = picture.width();
  source->height = picture.height();
  source->color_range = AVCOL_RANGE_JPEG;
  return sws_scale_frame(engine.converter.get(), engine.picture.get(), source.get()) >= 0;
}

struct Output {
  std::vector<std::uint8_t> annexB;
  bool isKeyframe = false;
  std::int64_t pts = 0;
  bool any = false;
};

// Moves every packet the encoder has ready into `out`; false on an error.
bool drainPackets(AVCodecContext& codec, AVPacket& packet, Output& out) {
  for (;;) {
    const int status = avcodec_receive_packet(&codec, &packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
      return true;
    }
    if (status < 0) {
      return false;
    }
    // Normally one packet per picture; should a backend hold one back, the
    // late one is sent with the next, in order, labelled with the first's time.
    if (!out.any) {
      out.isKeyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
      out.pts = packet.pts;
      out.any = true;
    }
    out.annexB.insert(out.annexB.end(), packet.data, packet.data + packet.size);
    av_packet_unref(&packet);
  }
}

}  // namespace

std::optional<EncodedFrame> HEVCEncoder::encodeNow(const PixelBuffer& picture, MediaTime pts, bool forceKeyframe) {
  if (!engine_) {
    return std::nullopt;
  }
  Engine& engine = *engine_;
  if (picture.width() <= 0 || picture.height() <= 0 ||
      !prepareConverter(engine, picture.width(), picture.height(), width_, height_)) {
    return std::nullopt;
  }

  AVFrame& converted = *engine.picture;
  if (av_frame_make_writable(&converted) < 0) {
    return std::nullopt;
  }
  if (!convert(engine, picture)) {
    return std::nullopt;
  }

  const std::int64_t encoderPts = engine.nextPts++;
  AVFrame* input = &converted;
  if (engine.surfaces) {
    AVFrame& surface = *engine.surfacePicture;
    av_frame_unref(&surface);
    if (av_hwframe_get_buffer(engine.surfaces.get(), &surface, 0) < 0 ||
        av_hwframe_transfer_data(&surface, &converted, 0) < 0) {
      return std::nullopt;
    }
    input = &surface;
  }
  input->pts = encoderPts;
  input->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  engine.pendingTimes.emplace_back(encoderPts, presentationMicros(pts));
  if (engine.pendingTimes.size() > maxPendingTimes) {
    engine.pendingTimes.pop_front();
  }

  Output out;
  int status = avcodec_send_frame(engine.codec.get(), input);
  if (status == AVERROR(EAGAIN)) {
    if (!drainPackets(*engine.codec, *engine.packet, out)) {
      return std::nullopt;
    }
    status = avcodec_send_frame(engine.codec.get(), input);
  }
  engine.endsOnKeyframe = false;
  if (status < 0 || !drainPackets(*engine.codec, *engine.packet, out) || !out.any) {
    return std::nullopt;
  }
  engine.endsOnKeyframe = out.isKeyframe;

  // libx265's pool threads widen their CPUs once they run, which may be
  // long after the encoder opened on a busy machine; checking costs a system
  // call a thread.
  if (engine.placement) {
    engine.placement->apply(engine.workers);
  }

  EncodedFrame frame;
  frame.isKeyframe = out.isKeyframe;
  frame.ptsMicros = presentationMicros(pts);
  while (!engine.pendingTimes.empty() && engine.pendingTimes.front().first <= out.pts) {
    frame.ptsMicros = engine.pendingTimes.front().second;
    engine.pendingTimes.pop_front();
  }

  std::vector<std::vector<std::uint8_t>> parameterSets;
  for (auto nal : hevc::splitAnnexB(out.annexB)) {
    if (frame.isKeyframe && hevc::isParameterSet(hevc::nalType(nal))) {
      parameterSets.emplace_back(nal.begin(), nal.end());
    } else {
      hevc::appendLengthPrefixed(frame.data, nal);
    }
  }
  if (frame.isKeyframe && parameterSets != engine.lastParameterSets) {
    engine.lastParameterSets = parameterSets;
    frame.config = EncodedFrame::Config{width_, height_, std::move(parameterSets)};
  }
  return frame;
}

}  // namespace zelvo
