#include "tests/e2e/link_peers.h"

#include "core/link/invitation.h"
#include "core/protocol/control_message.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// The host harness as a child process whose standard output is read line by
// line.
class HarnessProcess {
public:
  explicit HarnessProcess(std::vector<std::string> arguments) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    arguments.insert(arguments.begin(), ZELVO_HOST_HARNESS);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZELVO_HOST_HARNESS, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    reader_ = std::thread([this, fd = pipeFds[0]] {
      std::string pending;
      char buffer[4096];
      ssize_t count;
      while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
          lines.add(pending.substr(0, newline));
          pending.erase(0, newline + 1);
        }
      }
      ::close(fd);
    });
  }

  ~HarnessProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (reader_.joinable()) {
      reader_.join();
    }
  }

  void terminate() { ::kill(pid_, SIGTERM); }

  // The exit status, once the process has ended.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  EventLog lines;

private:
  pid_t pid_ = -1;
  std::thread reader_;
};

TEST(LinkHarnessTest, PairsAnswersPingAndStopsCleanly) {
  TempFolder data;
  HarnessProcess harness({"--data-dir", data.path().string(), "--invite", "--approve",
                          "--no-advertise"});
  ASSERT_TRUE(harness.lines.waitUntil([](const auto& lines) { return !lines.empty(); }));
  auto first = boost::json::parse(harness.lines.events().front()).as_object();
  auto port = first.at("port").to_number<std::uint16_t>();
  auto fingerprint = std::string(first.at("fingerprint").as_string());
  EXPECT_EQ(std::string(first.at("shortCode").as_string()).size(), 9u);
  auto parsed = Invitation::parse(std::string(first.at("invitation").as_string()),
                                  std::chrono::system_clock::now());
  ASSERT_TRUE(std::holds_alternative<Invitation>(parsed));
  const auto& invitation = std::get<Invitation>(parsed);
  EXPECT_EQ(invitation.hostFingerprint, fingerprint);
  EXPECT_EQ(invitation.routes, std::vector<Route>{Route::host("127.0.0.1", port)});

  auto key = Ed25519PrivateKey::generate();
  auto config = clientConfig(key, fingerprint);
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
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The identity and the paired device stay in the data folder.
  EXPECT_TRUE(std::filesystem::exists(data / "host-identity"));
  TrustStore stored(data / "trusted-devices.json");
  EXPECT_TRUE(stored.device(key.publicKey()));
}

}  // namespace
}  // namespace zelvo
