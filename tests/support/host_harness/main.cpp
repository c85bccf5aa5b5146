// A host server as a program: listens on 127.0.0.1, optionally keeps relay
// control connections, pairs and admits devices, answers ping with pong and
// prints every received control message; with --stream pattern its sessions
// get a live test-pattern stream, with --stream screen the main X display. Its first line on standard output is one
// JSON object describing it; the diagnostic log follows.
#include "app/link/net/service_discovery_avahi.h"
#include "app/session/session_bridge.h"
#include "core/link/fingerprint.h"
#include "core/link/host_feature.h"
#include "core/link/host_server.h"
#include "core/link/keychain_identity.h"
#include "core/link/secret_store.h"
#include "core/link/secret_store_file.h"
#include "core/protocol/control_message.h"
#include "core/protocol/control_message_encoder.h"
#include "core/protocol/diag.h"
#include "tests/support/host_harness/harness_options.h"
#include "tests/support/host_harness/harness_stream.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Stands in for the Secret Service, which the harness never uses: the key
// lives in the data folder's file.
class NoSecretService final : public SecretStore {
public:
  std::string describe() const override { return "no Secret Service"; }
  ReadResult read() override { return ReadResult(Status::unavailable, {}, "not used"); }
  Result write(std::span<const std::uint8_t>) override { return {Status::unavailable, "not used"}; }
  Result remove() override { return {Status::unavailable, "not used"}; }
};

std::mutex outputLock;

void printLine(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string machineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "Zelvo host";
  }
  return name;
}

int run(const HarnessOptions& options) {
  // Log lines wait until the first line is out.
  char* held = nullptr;
  std::size_t heldSize = 0;
  std::FILE* holding = ::open_memstream(&held, &heldSize);
  auto previousSinks = Diag::replaceSinksForTesting(Diag::Sinks{holding ? holding : stdout, {}});

  std::filesystem::path dataDir(options.dataDir);
  std::error_code ignored;
  std::filesystem::create_directories(dataDir, ignored);
  std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ignored);
  NoSecretService noSecretService;
  SecretStoreFile keyFile(dataDir, "host-identity");
  auto identity = KeychainIdentity::load(noSecretService, keyFile).key;

  auto trust = std::make_shared<TrustStore>(dataDir / "trusted-devices.json");
  auto invitations = std::make_shared<InvitationRegistry>(std::chrono::seconds(120));
  LinkSettings settings;
  settings.relayBases = options.relayBases;
  settings.features.assign(HostFeature::all.begin(), HostFeature::all.end());
  settings.discovery = std::make_shared<ServiceDiscoveryAvahi>();
  settings.listenAddress = "127.0.0.1";
  auto queue = std::make_shared<SerialQueue>("zelvo.host");
  auto server = HostServer::create(identity, machineName(), trust, invitations, queue, settings);

  std::shared_ptr<HarnessStream> stream;
  if (options.stream == HarnessOptions::Stream::pattern) {
    stream = HarnessStream::pattern();
  } else if (options.stream == HarnessOptions::Stream::screen) {
    std::string failure;
    stream = HarnessStream::screen(failure);
    if (!stream) {
      Diag::replaceSinksForTesting(previousSinks);
      std::cerr << "cannot stream the screen: " << failure << "\n";
      return 1;
    }
  }

  if (options.approve) {
    server->approvePairing = [](const PairingRequest& request, HostServer::Decision decide) {
      Diag::log("approving " + request.deviceName + " " + request.shortCode);
      decide(true);
    };
  }
  auto logStart = [](const std::shared_ptr<HostLink>& link) {
    Diag::log("session " + std::to_string(link->sessionID()) + " started");
  };
  auto logEnd = [](const std::shared_ptr<HostLink>& link, const std::optional<LinkError>& error) {
    Diag::log("session " + std::to_string(link->sessionID()) +
              " ended: " + (error ? error->text() : std::string("none")));
  };
  auto print = [](const std::shared_ptr<HostLink>&, const WireMessage& message) {
    if (const auto* control = std::get_if<ControlMessage>(&message)) {
      try {
        printLine(ControlMessageEncoder::shared().encode(*control));
      } catch (const std::exception& error) {
        Diag::log(std::string("unprintable message: ") + error.what());
      }
    }
  };
  if (stream) {
    // The stream answers ping itself.
    stream->connect(*server, SessionBridge::Hooks{logStart, logEnd, print});
  } else {
    server->onSessionStart = logStart;
    server->onSessionEnd = [logEnd](const std::shared_ptr<HostLink>& link, std::optional<LinkError> error) {
      logEnd(link, error);
    };
    server->onMessage = [print](const std::shared_ptr<HostLink>& link, WireMessage message) {
      print(link, message);
      const auto* control = std::get_if<ControlMessage>(&message);
      if (const auto* ping = control ? std::get_if<ControlMessage::Ping>(control) : nullptr) {
        link->send(WireMessage(ControlMessage(ControlMessage::Pong{ping->value})));
      }
    };
  }
  server->onListenerState = [](const ListenerState& state) { Diag::log("listener " + state.text()); };
  server->onRelayState = [](const RelayAgent::State& state) { Diag::log("relays " + state.text()); };

  try {
    server->start(options.port, options.advertise);
  } catch (const std::exception& error) {
    Diag::replaceSinksForTesting(previousSinks);
    std::cerr << "cannot listen: " << error.what() << "\n";
    return 1;
  }
  const auto port = SessionBridge::waitForPort(*server);
  if (!port) {
    Diag::replaceSinksForTesting(previousSinks);
    std::cerr << "the listener did not become ready\n";
    return 1;
  }
  if (!options.relayBases.empty()) {
    server->startRelay();
  }

  boost::json::object first;
  first["port"] = *port;
  first["fingerprint"] = server->fingerprint();
  first["shortCode"] = Fingerprint::shortCode(identity.publicKey());
  if (options.invite) {
    std::vector<Route> routes;
    if (options.advertise) {
      routes.push_back(Route::bonjour(server->hostName()));
    }
    routes.push_back(Route::host("127.0.0.1", *port));
    first["invitation"] = invitations->issue(server->hostName(), server->fingerprint(), routes).url();
  }
  printLine(boost::json::serialize(first));

  // From now on the log goes straight to standard output, after what was held.
  Diag::replaceSinksForTesting(previousSinks);
  if (holding) {
    std::fclose(holding);
    if (heldSize > 0) {
      std::lock_guard lock(outputLock);
      std::fwrite(held, 1, heldSize, stdout);
      std::fflush(stdout);
    }
    std::free(held);
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  int received = 0;
  sigwait(&stopSignals, &received);
  Diag::log(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));

  server->stop(CloseReason::hostStopped);
  // Let the close messages leave before the process ends.
  for (int i = 0; i < 100 && queue->sync([&] { return server->activeLink() != nullptr; }); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  queue->sync([] {});
  if (stream) {
    stream->stop();
  }
  // Work on the queue may still hold the server for a moment, and the server
  // holds the queue: let go of it here and wait for that work, so that the
  // queue ends on this thread, its thread joined, and not on its own thread
  // while the process exits.
  server.reset();
  queue->sync([] {});
  return 0;
}

}  // namespace
}  // namespace zelvo

int main(int argc, char** argv) {
  // Every thread inherits the blocked stop signals; the main thread waits
  // for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  auto options = zelvo::HarnessOptions::parse(arguments, error);
  if (!options) {
    std::cerr << error << "\n" << zelvo::HarnessOptions::usage();
    return 2;
  }
  return zelvo::run(*options);
}
