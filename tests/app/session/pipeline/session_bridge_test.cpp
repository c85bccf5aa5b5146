#include "app/session/session_bridge.h"

#include "core/link/framed_connection.h"
#include "core/link/host_link.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_network_connection.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// A server whose session callbacks the test calls as the server would, on
// its queue, and a pipeline without source or encoder.
class SessionBridgeTest : public ::testing::Test {
protected:
  SessionBridgeTest() {
    auto trust = std::make_shared<TrustStore>(folder.path() / "trusted-devices.json");
    auto invitations = std::make_shared<InvitationRegistry>(std::chrono::seconds(120));
    server = HostServer::create(Ed25519PrivateKey::generate(), "Desk", trust, invitations, queue);
    pipeline = StreamPipeline::create(StreamPipeline::Options{});
  }
  ~SessionBridgeTest() override {
    queue->sync([&] { server.reset(); });
  }

  std::shared_ptr<HostLink> link() {
    auto connection = std::make_shared<FakeNetworkConnection>(queue->executor(), FakeNetworkConnection::Kind::stream);
    return HostLink::create(FramedConnection::create(connection, queue, false, 1 << 20), ++sessions, "fake:1");
  }

  SessionBridge::Hooks recordingHooks() {
    SessionBridge::Hooks hooks;
    hooks.started = [this](const std::shared_ptr<HostLink>& link) { record("started:", link); };
    hooks.ended = [this](const std::shared_ptr<HostLink>& link, const std::optional<LinkError>&) {
      record("ended:", link);
    };
    hooks.received = [this](const std::shared_ptr<HostLink>& link, const WireMessage&) { record("message:", link); };
    return hooks;
  }
  void record(const std::string& what, const std::shared_ptr<HostLink>& link) {
    std::lock_guard guard(lock);
    events.push_back(what + std::to_string(link->sessionID()) + (pipelineQueue() ? "@pipeline" : "@host"));
  }
  // The pipeline's queue is the only one that is neither the test's nor the
  // server's.
  bool pipelineQueue() const { return !queue->isCurrent() && std::this_thread::get_id() != testThread; }

  std::vector<std::string> recorded() {
    queue->sync([] {});
    if (pipeline) {
      pipeline->currentStats();
    }
    std::lock_guard guard(lock);
    return events;
  }

  // A new pipeline bridged to the server, which records the clipboard syncs
  // it serves, two links for it, and nothing recorded yet.
  std::array<std::shared_ptr<HostLink>, 2> freshBridge() {
    sessions = 0;
    {
      std::lock_guard guard(lock);
      events.clear();
    }
    pipeline = StreamPipeline::create(StreamPipeline::Options{});
    pipeline->onClipboardSync = [this](bool) {
      std::lock_guard guard(lock);
      events.emplace_back("sync@pipeline");
    };
    SessionBridge::connect(*server, pipeline, recordingHooks());
    return {link(), link()};
  }

  // Tells the server, on its queue, each report in turn (a session number:
  // positive starts it, negative ends it through `end`), then a clipboard
  // sync from session `messageFrom`.
  void report(const std::array<std::shared_ptr<HostLink>, 2>& links, const std::vector<int>& reports,
              const std::function<void(const std::shared_ptr<HostLink>&)>& end, int messageFrom) {
    const auto numbered = [&](int number) { return links[std::abs(number) - 1]; };
    queue->sync([&] {
      for (const int number : reports) {
        if (number > 0) {
          server->onSessionStart(numbered(number));
        } else {
          end(numbered(number));
        }
      }
      server->onMessage(numbered(messageFrom), WireMessage(ControlMessage(ControlMessage::ClipboardSync{true})));
    });
  }

  // What was recorded on the pipeline's queue, without the queue's mark.
  std::vector<std::string> recordedOnPipeline() {
    const std::string mark = "@pipeline";
    std::vector<std::string> onPipeline;
    for (const auto& event : recorded()) {
      if (event.ends_with(mark)) {
        onPipeline.push_back(event.substr(0, event.size() - mark.size()));
      }
    }
    return onPipeline;
  }

  TempFolder folder;
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.host");
  std::shared_ptr<HostServer> server;
  std::shared_ptr<StreamPipeline> pipeline;
  std::thread::id testThread = std::this_thread::get_id();
  std::uint64_t sessions = 0;
  std::mutex lock;
  std::vector<std::string> events;
};

TEST_F(SessionBridgeTest, HooksFollowTheServersOrderOnThePipelinesQueueAndMessagesStayOnTheServers) {
  CapturedLog log;
  SessionBridge::connect(*server, pipeline, recordingHooks());
  const auto first = link();
  const auto second = link();
  queue->sync([&] {
    server->onSessionStart(first);
    server->onMessage(first, WireMessage(ControlMessage(ControlMessage::Ping{1})));
    // A newer session replaces the first: its end comes before the start.
    server->onSessionEnd(first, std::nullopt);
    server->onSessionStart(second);
  });
  // The two queues run side by side: each keeps its own order.
  std::vector<std::string> onPipeline;
  std::vector<std::string> onHost;
  for (const auto& event : recorded()) {
    (event.ends_with("@pipeline") ? onPipeline : onHost).push_back(event);
  }
  EXPECT_EQ(onPipeline, (std::vector<std::string>{"started:1@pipeline", "ended:1@pipeline", "started:2@pipeline"}));
  EXPECT_EQ(onHost, std::vector<std::string>{"message:1@host"});
  EXPECT_NE(log.text().find("session start ? from fake:1"), std::string::npos);
  EXPECT_NE(log.text().find("session end error=none"), std::string::npos);
}

// The server's reports of two sessions in several orders: only the end of
// the session last started detaches and runs the hook; the newer session
// keeps the pipeline (its messages are still served).
struct EndOrderCase {
  const char* name;
  // Session numbers: positive starts, negative ends.
  std::vector<int> reports;
  std::vector<std::string> hooks;
};

TEST_F(SessionBridgeTest, OnlyTheCurrentSessionsEndIsActedOn) {
  const EndOrderCase cases[] = {
      {"replaced: the older end before the newer start", {1, -1, 2}, {"started:1", "ended:1", "started:2", "sync"}},
      {"the older end after the newer start", {1, 2, -1}, {"started:1", "started:2", "sync"}},
      {"an end told twice", {1, 2, -2, -2}, {"started:1", "started:2", "ended:2"}},
      {"the newer end after the older one's late end", {1, 2, -1, -2}, {"started:1", "started:2", "ended:2"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    report(
        freshBridge(), t.reports,
        [&](const auto& link) { server->onSessionEnd(link, LinkError::closed(CloseReason::hostStopped)); }, 2);
    EXPECT_EQ(recordedOnPipeline(), t.hooks);
  }
}

// The host decides to end a session (its close may linger): the pipeline
// lets go of it at once, so that what it still routes is not served, while
// the hook waits for the end. An ending of a session no longer current
// changes nothing.
struct EndingCase {
  const char* name;
  // Session numbers: positive starts; negative endings the host decided.
  std::vector<int> reports;
  int messageFrom;  // the session whose clipboard sync is routed after them
  std::vector<std::string> hooks;
};

TEST_F(SessionBridgeTest, TheHostsDecisionToEndLetsGoOfTheSessionAtOnceAndTheHookWaitsForItsEnd) {
  const EndingCase cases[] = {
      {"the current session ending", {1, -1}, 1, {"started:1"}},
      {"an older session ending after the newer start", {1, 2, -1}, 2, {"started:1", "started:2", "sync"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    report(
        freshBridge(), t.reports, [&](const auto& link) { server->onSessionEnding(link, CloseReason::sessionLocked); },
        t.messageFrom);
    EXPECT_EQ(recordedOnPipeline(), t.hooks);
  }
}

TEST_F(SessionBridgeTest, OnceThePipelineIsGoneSessionsAreOnlyLogged) {
  SessionBridge::connect(*server, pipeline, recordingHooks());
  pipeline.reset();
  CapturedLog log;
  const auto session = link();
  queue->sync([&] {
    server->onSessionStart(session);
    server->onSessionEnd(session, std::nullopt);
  });
  EXPECT_TRUE(recorded().empty());
  EXPECT_NE(log.text().find("session start ? from fake:1"), std::string::npos);
  EXPECT_NE(log.text().find("session end error=none"), std::string::npos);
}

}  // namespace
}  // namespace zelvo
