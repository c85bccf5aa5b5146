/*
 * Runs a complete host in one process: it looks up the display's first monitor, starts capture
 * into the encoding pipeline, serves that on loopback and sleeps until a signal comes. Capture
 * must have started before the server is made, and the port is printed only once the listener has
 * one, so a parent can wait for that line. Shutdown takes the server down first, then the source,
 * then the pipeline's configuration.
 */
#include "bench/e2e/screen_host.h"

#include "app/session/capture/screen_source_x11.h"
#include "app/session/encode/frame_encoder_factory.h"
#include "app/session/pipeline_feed.h"
#include "app/session/session_bridge.h"
#include "app/session/stream_pipeline.h"
#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_monitors.h"
#include "core/link/host_server.h"
#include "core/link/invitation_registry.h"
#include "core/link/trust_store.h"
#include "core/protocol/diag.h"
#include "core/protocol/serial_queue.h"

#include <csignal>
#include <cstdio>
#include <future>
#include <memory>

namespace zelvo::bench {

namespace {

// The log file, closed when the host ends.
struct LogFile {
  // The file may be null when it cannot be opened; the log then goes to standard error.
  explicit LogFile(const std::string& path) : file(std::fopen(path.c_str(), "w")) {}
  ~LogFile() {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  std::FILE* file;
};

}  // namespace

int runScreenHost(const std::string& xDisplay, const std::string& trustPath, const std::string& logPath) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Done before any thread is started here, since threads inherit the mask. A signal then stays
  // pending for sigwait() below and does not end the process through another thread.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a peer that has gone then fails with an error and does not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  LogFile log(logPath);
  const Diag::Sinks previous = Diag::replaceSinksForTesting(Diag::Sinks{log.file ? log.file : stderr, {}});

  auto connection = X11Connection::open(xDisplay);
  auto monitors = connection ? queryMonitors(*connection) : std::nullopt;
  if (!monitors || monitors->empty()) {
    std::fprintf(stderr, "screen host: no monitor on %s\n", xDisplay.c_str());
    return 1;
  }
  const DisplayInfo display = displayInfo(monitors->front());
  connection.reset();

  // No main thread here: the pipeline's statistics are only logged.
  StreamPipeline::Options pipelineOptions;
  pipelineOptions.makeEncoder = makeFrameEncoder;
  auto pipeline = StreamPipeline::create(std::move(pipelineOptions));

  ScreenSource::Options sourceOptions;
  sourceOptions.xDisplay = xDisplay;
  auto source = std::make_shared<ScreenSource>(display, sourceOptions);
  // Turns the callback into a blocking wait. The callback refers to this local, which get() keeps
  // in scope until the result is in; a second set_value() would throw.
  std::promise<StartResult> started;
  PipelineFeed::start(pipeline, source, nullptr,
                      [&started](StartResult result) { started.set_value(std::move(result)); });
  if (const auto result = started.get_future().get(); !result.ok()) {
    std::fprintf(stderr, "screen host: capture did not start: %s\n", result.reason.c_str());
    return 1;
  }

  auto queue = std::make_shared<SerialQueue>("zelvo.host");
  auto trust = std::make_shared<TrustStore>(trustPath);
  auto invitations = std::make_shared<InvitationRegistry>(std::chrono::seconds(120));
  LinkSettings settings;
  settings.listenAddress = "127.0.0.1";
  auto server = HostServer::create(Ed25519PrivateKey::generate(), "Bench", trust, invitations, queue, settings);
  SessionBridge::connect(*server, pipeline);
  // Port 0 lets the system choose, hence the wait for the actual number.
  server->start(0, false);
  const auto port = SessionBridge::waitForPort(*server);
  if (!port) {
    std::fprintf(stderr, "screen host: the listener did not become ready\n");
    return 1;
  }
  std::printf("%u %s\n", static_cast<unsigned>(*port), server->fingerprint().c_str());
  // Into a pipe, standard output is buffered in blocks: without the flush the line would sit there
  // while this process sleeps.
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);

  server->stop(CloseReason::hostStopped);
  queue->sync([] {});
  source->stop();
  pipeline->configure(nullptr, nullptr, std::nullopt);
  pipeline->currentStats();
  // The reference is dropped on the server's own queue, so that this does not run alongside a task
  // there.
  queue->sync([&] { server.reset(); });
  // Must precede the return, where `log` closes the file the current sinks write to.
  Diag::replaceSinksForTesting(previous);
  return 0;
}

}  // namespace zelvo::bench
