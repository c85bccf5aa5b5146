/*
 * Runs a RelayAgent against a LocalRelay on loopback and checks its sign-in, keep-alive, retries,
 * limit on pending pipes and shutdown. The fixture owns one SerialQueue on which the agent, host
 * pipes and client sockets are created, used and released; test code reaches them through
 * queue->sync. State changes are copied into a list under a mutex, and a test waits for an
 * expected order in it. connectClient plays the other device: the relay announces it, the agent
 * opens a matching pipe, and onPipe keeps that pipe together with its admission slot.
 */
#include "core/link/relay_agent.h"

#include "core/link/fingerprint.h"
#include "core/link/framed_connection.h"
#include "core/link/url.h"
#include "core/protocol/serial_queue.h"
#include "tests/core/link/net/framed_probe.h"
#include "tests/core/link/net/log_capture.h"
#include "tests/support/local_relay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using State = RelayAgent::State;

constexpr std::int64_t limit = 1024 * 1024;

// Shortens the waits so that several losses and retries fit into a test: backoff starts from 20 ms
// and is capped at 100 ms. Tests change single values in the returned copy.
LinkSettings quickSettings() {
  LinkSettings settings;
  settings.timings.relayPingInterval = 40ms;
  // Generous: only the silence test shortens it, so that a slow TLS
  // handshake on the relay does not count as silence elsewhere.
  settings.timings.relaySilenceLimit = 5s;
  settings.timings.backoffBase = std::chrono::duration<double>(0.02);
  settings.timings.backoffCap = std::chrono::duration<double>(0.1);
  settings.timings.exhaustedRetryDelay = 100ms;
  return settings;
}

class RelayAgentTest : public ::testing::Test {
protected:
  ~RelayAgentTest() override {
    // Released on the queue, where their callbacks run, so that none of them is in the middle of a
    // callback that uses this fixture's members.
    queue->sync([&] {
      if (agent) {
        agent->stop();
      }
      agent.reset();
      hostPipes.clear();
      slots.clear();
      clientSockets.clear();
    });
  }

  void startAgent(LocalRelay& relay, LinkSettings settings = quickSettings()) {
    queue->sync([&] {
      agent = RelayAgent::create(relay.base(), identity, queue, settings);
      // Both callbacks are set before start(), so the first connecting state is recorded too.
      agent->onState = [this](const State& state) {
        {
          std::lock_guard lock(mutex);
          states.push_back(state);
        }
        changed.notify_all();
      };
      agent->onPipe = [this](std::shared_ptr<NetworkConnection> pipe, AdmissionSlots::Slot slot) {
        // The host's end is framed with false where connectClient passes true: only the client's
        // socket waits for the relay's ready.
        auto framed = FramedConnection::create(std::move(pipe), queue, false, limit);
        auto probe = std::make_shared<FramedProbe>();
        probe->attach(*framed);
        framed->start();
        hostPipes.push_back({framed, probe});
        // Read when a pipe arrives, so a test sets idlePipesCanBeEvicted before it starts the
        // agent. The callback only counts and agrees; it leaves the pipe in hostPipes.
        if (idlePipesCanBeEvicted) {
          // As the server does for a link still waiting for its hello.
          slot.setEviction([this] {
            ++evictions;
            return true;
          });
        }
        // Keeping the slot keeps the pipe counted as pending; a test frees it by clearing this
        // list.
        slots.push_back(std::move(slot));
        changed.notify_all();
      };
      agent->start();
    });
  }

  // Waits until the recorded states hold the sequence as a subsequence.
  bool waitForStates(const std::vector<State>& sequence, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      // Each wait scans from the first recorded state and skips those that don't match. With
      // connecting, online, offline, connecting, online recorded, the sequence online, connecting,
      // online matches at the second, fourth and fifth, so next reaches 3 and the wait ends.
      std::size_t next = 0;
      for (const auto& state : states) {
        if (next < sequence.size() && state == sequence[next]) {
          ++next;
        }
      }
      return next == sequence.size();
    });
  }

  std::vector<State> recordedStates() {
    std::lock_guard lock(mutex);
    return states;
  }

  std::size_t pipeCount() {
    // hostPipes has no lock of its own; going through the queue is what makes reading it from the
    // test thread correct.
    return queue->sync([&] { return hostPipes.size(); });
  }

  // A client's relay socket for this host, waiting for the relay's ready.
  std::shared_ptr<FramedProbe> connectClient(LocalRelay& relay, const std::string& extraAuthorities = {}) {
    auto probe = std::make_shared<FramedProbe>();
    queue->sync([&] {
      WebSocketOptions options;
      options.extraCertificateAuthorities = extraAuthorities;
      // The client finds its host by fingerprint, the same value that isHostOnline is asked about.
      auto url = joinUrl(relay.base(), {"v1", "c", fingerprint});
      auto framed =
          FramedConnection::create(makeWebSocketConnection(queue->executor(), *url, options), queue, true, limit);
      probe->attach(*framed);
      framed->start();
      clientSockets.push_back(framed);
      clientProbes.push_back(probe);
    });
    return probe;
  }

  // Must stay above fingerprint: members are initialised in order of declaration, and fingerprint
  // is computed from this key.
  Ed25519PrivateKey identity = Ed25519PrivateKey::generate();
  std::string fingerprint = Fingerprint::of(identity.publicKey());
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.host");
  std::shared_ptr<RelayAgent> agent;
  // Guards states only. The pipes, slots, sockets and eviction count belong to the queue.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<State> states;
  struct HostPipe {
    std::shared_ptr<FramedConnection> framed;
    std::shared_ptr<FramedProbe> probe;
  };
  std::vector<HostPipe> hostPipes;
  std::vector<AdmissionSlots::Slot> slots;
  bool idlePipesCanBeEvicted = false;
  int evictions = 0;
  std::vector<std::shared_ptr<FramedConnection>> clientSockets;
  std::vector<std::shared_ptr<FramedProbe>> clientProbes;  // outlive their sockets
};

// Runs each of its tests twice, over plain ws and over wss with a generated certificate; the
// parameter is true for wss.
class RelayAgentSchemeTest : public RelayAgentTest, public ::testing::WithParamInterface<bool> {
protected:
  std::optional<TestCertificate> certificate() {
    if (!GetParam()) {
      return std::nullopt;
    }
    // Generated once per test, because the relay's certificate and the authority given to the
    // agent and the client must come from the same pair.
    if (!generated) {
      generated = TestCertificate::generate();
    }
    return generated;
  }
  LinkSettings settings() {
    auto settings = quickSettings();
    if (GetParam()) {
      settings.extraCertificateAuthorities = certificate()->authorityPem;
    }
    return settings;
  }
  std::optional<TestCertificate> generated;
};

TEST_P(RelayAgentSchemeTest, AuthenticatesThenKeepsTheControlAlive) {
  LocalRelay relay(certificate());
  startAgent(relay, settings());
  ASSERT_TRUE(waitForStates({State::connecting(), State::online()}));
  EXPECT_TRUE(relay.isHostOnline(fingerprint));
  // Three pings show that the keep-alive repeats, not just that a first one was sent.
  EXPECT_TRUE(relay.waitFor([](const auto& stats) { return stats.pings >= 3; }));
  // Answered pings keep it online: nothing but the first two states.
  EXPECT_EQ(recordedStates(), (std::vector<State>{State::connecting(), State::online()}));
  EXPECT_EQ(relay.stats().authRefused, 0);
}

TEST_P(RelayAgentSchemeTest, OpensAPipePerAnnouncedClientAndPumpsFrames) {
  LocalRelay relay(certificate());
  auto knobs = relay.knobs();
  knobs.splitBinary = 5;                 // frames cut across messages
  knobs.sidPrefix = "a/b?c%d #&tok=x/";  // must travel as one path segment
  relay.setKnobs(knobs);
  LogCapture log;
  startAgent(relay, settings());
  ASSERT_TRUE(waitForStates({State::online()}));

  auto client = connectClient(relay, GetParam() ? certificate()->authorityPem : std::string());
  ASSERT_TRUE(client->waitReady());
  // An ASSERT, since the next step reads hostPipes[0].
  ASSERT_EQ(pipeCount(), 1u);
  auto host = queue->sync([&] { return hostPipes[0]; });

  queue->sync([&] {
    clientSockets[0]->send(bytesFrom("hello from the client"), nullptr);
    host.framed->send(bytesFrom("hello from the host"), nullptr);
    // A payload long enough to be cut many times, so the client has to join the parts back into
    // one frame.
    host.framed->send(Bytes(9000, 7), nullptr);
  });
  ASSERT_TRUE(host.probe->waitFrames(1));
  EXPECT_EQ(host.probe->frames(), std::vector<Bytes>{bytesFrom("hello from the client")});
  ASSERT_TRUE(client->waitFrames(2));
  EXPECT_EQ(client->frames(), (std::vector<Bytes>{bytesFrom("hello from the host"), Bytes(9000, 7)}));

  auto stats = relay.stats();
  ASSERT_EQ(stats.joinedSids.size(), 1u);
  // rfind with position 0 tests for a prefix. The relay got the sid back whole, so its slashes,
  // question mark, percent sign and hash were escaped and did not split the URL.
  EXPECT_EQ(stats.joinedSids[0].rfind(knobs.sidPrefix, 0), 0u);
  ASSERT_EQ(stats.announcedTokens.size(), 1u);
  EXPECT_TRUE(log.contains("incoming device"));
  // The client's socket tells when the host joined it, in this system's words.
  EXPECT_TRUE(log.contains("relay: the computer joined at "));
  EXPECT_FALSE(log.contains("Mac"));
  // Neither the token nor the pipe's path may reach the log. The sid prefix itself contains "tok",
  // so the last check also catches a sid logged as it is.
  EXPECT_FALSE(log.contains(stats.announcedTokens[0]));
  EXPECT_FALSE(log.contains("/p/"));
  EXPECT_FALSE(log.contains("tok"));

  // The host ends the pipe: the client hears an orderly close.
  queue->sync([&] { host.framed->finish(LinkError::closed(CloseReason::hostStopped)); });
  ASSERT_TRUE(client->waitClosed());
  // The reason stays on the host's side: it finished with hostStopped, but the client sees a close
  // without a reason.
  EXPECT_EQ(client->closes().front(), LinkError::closed());
}

INSTANTIATE_TEST_SUITE_P(Schemes, RelayAgentSchemeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Wss" : "Ws"; });

TEST_F(RelayAgentTest, RefusedAnswerGoesOfflineAndRetries) {
  LocalRelay relay;
  auto knobs = relay.knobs();
  knobs.refuseAuth = true;
  relay.setKnobs(knobs);
  startAgent(relay);
  ASSERT_TRUE(waitForStates({State::connecting(), State::offline("closed by relay"), State::connecting(),
                             State::offline("closed by relay")}));
  // At least two, not exactly two, as the agent goes on retrying while this is checked.
  EXPECT_GE(relay.stats().authRefused, 2);
  knobs.refuseAuth = false;
  // The agent is not restarted; one of its own retries must now succeed.
  relay.setKnobs(knobs);
  ASSERT_TRUE(waitForStates({State::offline("closed by relay"), State::online()}));
}

// A relay that keeps refusing is retried all along, but the log tells only
// the agent's changes of state: the first loss, not each retry, and the
// return.
TEST_F(RelayAgentTest, RetriesAreNotLoggedOnlyChangesOfState) {
  LocalRelay relay;
  auto knobs = relay.knobs();
  knobs.refuseAuth = true;
  relay.setKnobs(knobs);
  LogCapture log;
  startAgent(relay);
  const auto refused = State::offline("closed by relay");
  // Five losses in the recorded states, against the single one that the log is expected to hold
  // for this stretch.
  ASSERT_TRUE(waitForStates({refused, refused, refused, refused, refused}));
  knobs.refuseAuth = false;
  relay.setKnobs(knobs);
  ASSERT_TRUE(waitForStates({refused, State::online()}));
  relay.closeHostControls(1001);
  // The leading online makes this wait for a loss after the sign-in, not for one of the earlier
  // refusals.
  ASSERT_TRUE(waitForStates({State::online(), refused, State::online()}));

  const std::string prefix = "relay 127.0.0.1 ";
  std::vector<std::string> logged;
  for (const auto& line : log.lines()) {
    if (line.rfind(prefix, 0) == 0) {
      logged.push_back(line.substr(prefix.size()));
    }
  }
  // "state connecting" appears once, for the first attempt. Each loss gives two lines however many
  // retries follow it, and each return gives one.
  EXPECT_EQ(logged,
            (std::vector<std::string>{"state connecting", "control lost: closed by relay",
                                      "state offline(closed by relay)", "state online", "control lost: closed by relay",
                                      "state offline(closed by relay)", "state online"}));
}

TEST_F(RelayAgentTest, SilenceIsNoticedAtAPingAndTheAgentComesBack) {
  LocalRelay relay;
  auto knobs = relay.knobs();
  knobs.silent = true;
  relay.setKnobs(knobs);
  auto settings = quickSettings();
  // With a ping every 40 ms, 150 ms of silence lies between the third ping (120 ms) and the fourth
  // (160 ms), so the loss shows at a ping and not at the exact limit.
  settings.timings.relaySilenceLimit = 150ms;
  startAgent(relay, settings);
  ASSERT_TRUE(waitForStates(
      {State::online(), State::offline("relay stopped answering"), State::connecting(), State::online()}));
  // The relay stays silent after the reconnect, so the cycle may already have repeated.
  EXPECT_GE(relay.stats().controlsAccepted, 2);
}

TEST_F(RelayAgentTest, LostControlConnectionIsRetried) {
  LocalRelay relay;
  startAgent(relay);
  ASSERT_TRUE(waitForStates({State::online()}));
  relay.closeHostControls(1001);
  ASSERT_TRUE(
      waitForStates({State::online(), State::offline("closed by relay"), State::connecting(), State::online()}));
  // Exactly two: the relay answers pings here, so only the forced close costs a connection.
  EXPECT_EQ(relay.stats().controlsAccepted, 2);
}

TEST_F(RelayAgentTest, UnreachableRelayIsRetriedUntilItAnswers) {
  std::uint16_t port;
  {
    // Borrows a free port and gives it up at the end of the block, so that connecting to it is
    // refused.
    LocalRelay gone;
    port = gone.port();
  }
  queue->sync([&] {
    // Built by hand because startAgent needs a running relay to take the address from.
    agent = RelayAgent::create("ws://127.0.0.1:" + std::to_string(port), identity, queue, quickSettings());
    agent->onState = [this](const State& state) {
      {
        std::lock_guard lock(mutex);
        states.push_back(state);
      }
      changed.notify_all();
    };
    agent->start();
  });
  ASSERT_TRUE(waitForStates({State::connecting(), State::offline("Connection refused"), State::connecting(),
                             State::offline("Connection refused")}));
}

TEST_F(RelayAgentTest, IgnoresTextsItDoesNotUnderstand) {
  LocalRelay relay;
  auto knobs = relay.knobs();
  // Broken JSON, known types with missing or unexpected fields, an array in place of an object,
  // and a type that doesn't belong on this socket. None may stop the sign-in that follows.
  knobs.textsBeforeChallenge = {"garbage",   R"({"t":"ok","ts":1})", R"({"t":"ok","x":null})", R"({"t":"challenge"})",
                                R"(["ok"])", R"({"t":"ready"})"};
  // Announcements lacking the sid, the token or both: a pipe needs both, so none can be opened.
  knobs.textsAfterAccept = {R"({"t":"incoming"})", R"({"t":"incoming","sid":"x"})", R"({"t":"incoming","tok":"y"})"};
  relay.setKnobs(knobs);
  LogCapture log;
  startAgent(relay);
  ASSERT_TRUE(waitForStates({State::online()}));
  // Waiting for two pings gives the agent time to handle those texts before the checks that
  // nothing happened.
  ASSERT_TRUE(relay.waitFor([](const auto& stats) { return stats.pings >= 2; }));
  EXPECT_EQ(recordedStates(), (std::vector<State>{State::connecting(), State::online()}));
  EXPECT_EQ(relay.stats().authRefused, 0);
  EXPECT_EQ(pipeCount(), 0u);
  int incomingLines = 0;
  for (const auto& line : log.lines()) {
    incomingLines += line.find("incoming device") != std::string::npos;
  }
  // Each of the three incomplete announcements is still logged, though no pipe came of it.
  EXPECT_EQ(incomingLines, 3);
}

TEST_F(RelayAgentTest, BoundsPipesAwaitingAuthentication) {
  LocalRelay relay;
  auto settings = quickSettings();
  settings.maxPendingRelayPipes = 1;
  LogCapture log;
  startAgent(relay, settings);
  ASSERT_TRUE(waitForStates({State::online()}));

  auto first = connectClient(relay);
  ASSERT_TRUE(first->waitReady());
  connectClient(relay);
  ASSERT_TRUE(relay.waitFor([](const auto& stats) { return stats.announcedTokens.size() == 2; }));
  // Returns only after the work already waiting on the queue has run.
  queue->sync([] {});
  EXPECT_EQ(pipeCount(), 1u);
  EXPECT_TRUE(relay.waitFor([&](const auto&) { return log.contains("too many pipes"); }));

  // Once the first pipe's link no longer holds its slot, a new client gets
  // a pipe again.
  queue->sync([&] { slots.clear(); });
  auto third = connectClient(relay);
  ASSERT_TRUE(third->waitReady());
  // Two although the limit is 1: the limit counts held slots, and the first pipe is still in
  // hostPipes after its slot was freed. The second client never got a pipe.
  EXPECT_EQ(pipeCount(), 2u);
}

TEST_F(RelayAgentTest, PipeStillWaitingForItsHelloMakesRoomForANewcomer) {
  LocalRelay relay;
  auto settings = quickSettings();
  settings.maxPendingRelayPipes = 1;
  idlePipesCanBeEvicted = true;
  startAgent(relay, settings);
  ASSERT_TRUE(waitForStates({State::online()}));

  auto first = connectClient(relay);
  ASSERT_TRUE(first->waitReady());
  auto second = connectClient(relay);
  ASSERT_TRUE(second->waitReady());
  EXPECT_EQ(pipeCount(), 2u);
  // The newcomer took over the one slot: one eviction and one pending pipe, while hostPipes keeps
  // both entries.
  EXPECT_EQ(queue->sync([&] { return evictions; }), 1);
  EXPECT_EQ(queue->sync([&] { return agent->pendingPipes(); }), 1u);
}

TEST_F(RelayAgentTest, ReconnectStartsAFreshConnectionAtOnce) {
  LocalRelay relay;
  startAgent(relay);
  ASSERT_TRUE(waitForStates({State::online()}));
  queue->sync([&] { agent->reconnect("network changed"); });
  ASSERT_TRUE(waitForStates({State::online(), State::connecting(), State::online()}));
  // Two accepted but one open: the old control was closed and not left beside the new one.
  EXPECT_TRUE(
      relay.waitFor([](const auto& stats) { return stats.controlsAccepted == 2 && stats.openHostControls == 1; }));
}

TEST_F(RelayAgentTest, StopClosesTheControlAndReportsNothing) {
  LocalRelay relay;
  startAgent(relay);
  ASSERT_TRUE(waitForStates({State::online()}));
  queue->sync([&] { agent->stop(); });
  // Waits for the relay to see the close, since stop() returning does not mean that the other end
  // has noticed.
  EXPECT_TRUE(relay.waitFor([](const auto& stats) { return stats.openHostControls == 0; }));
  EXPECT_FALSE(relay.isHostOnline(fingerprint));
  // A deliberate stop adds no offline state, so the list still ends with online.
  EXPECT_EQ(recordedStates(), (std::vector<State>{State::connecting(), State::online()}));
}

}  // namespace
}  // namespace zelvo
