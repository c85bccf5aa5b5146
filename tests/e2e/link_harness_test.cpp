/*
 * Runs the harness as a separate process and pairs a client with it, using only what the harness
 * prints on its first line. The client then exchanges a ping, sees the session closed when the
 * process is told to terminate, and the test finally checks the exit status and the files left
 * behind.
 */
#include "tests/e2e/harness_process.h"
#include "tests/e2e/link_peers.h"

#include "core/link/invitation.h"
#include "core/protocol/control_message.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

TEST(LinkHarnessTest, PairsAnswersPingAndStopsCleanly) {
  TempFolder data;
  HarnessProcess harness({"--data-dir", data.path().string(), "--invite", "--approve", "--no-advertise"});
  // The first line carries the port, fingerprint and invitation, so nothing can be connected
  // before it arrives.
  ASSERT_TRUE(harness.lines.waitUntil([](const auto& lines) { return !lines.empty(); }));
  auto first = boost::json::parse(harness.lines.events().front()).as_object();
  auto port = first.at("port").to_number<std::uint16_t>();
  auto fingerprint = std::string(first.at("fingerprint").as_string());
  EXPECT_EQ(std::string(first.at("shortCode").as_string()).size(), 9u);
  auto parsed = Invitation::parse(std::string(first.at("invitation").as_string()), std::chrono::system_clock::now());
  ASSERT_TRUE(std::holds_alternative<Invitation>(parsed));
  const auto& invitation = std::get<Invitation>(parsed);
  EXPECT_EQ(invitation.hostFingerprint, fingerprint);
  EXPECT_EQ(invitation.routes, std::vector<Route>{Route::host("127.0.0.1", port)});

  auto key = Ed25519PrivateKey::generate();
  auto config = clientConfig(key, fingerprint);
  // The key was generated just now and is not in the harness's trust store, so the client presents
  // the invitation's id and secret.
  config.invitation = ClientHandshake::InvitationSecret{invitation.id, invitation.secret};
  TestClient client(invitation.routes.front(), config);
  client.start();
  ASSERT_TRUE(client.log.waitFor("established:1"));
  client.link->send(WireMessage(ControlMessage(ControlMessage::Ping{42})));
  EXPECT_TRUE(client.log.waitFor("message:pong"));
  EXPECT_TRUE(harness.lines.waitFor(R"({"ping":{"_0":42}})"));

  harness.terminate();
  EXPECT_TRUE(client.log.waitFor("closed:closed(hostStopped)"));
  int status = harness.wait();
  // An exit code has meaning only after a normal exit; death by a signal fails here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The identity and the paired device stay in the data folder.
  EXPECT_TRUE(std::filesystem::exists(data / "host-identity"));
  // A new store on the same path sees only what the ended process wrote to disk.
  TrustStore stored(data / "trusted-devices.json");
  EXPECT_TRUE(stored.device(key.publicKey()));
}

}  // namespace
}  // namespace zelvo
