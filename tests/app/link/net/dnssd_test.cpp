// DNS-SD advertising and resolving against a real avahi-daemon on loopback.
//
// Most cases use the daemon that scripts/services.d/10-system-bus-avahi.sh
// starts for the test run (DBUS_SYSTEM_BUS_ADDRESS names its bus). libdbus
// reads that address once per process, so the cases that need another bus
// (none at all, or a daemon of their own that they stop and start) run again
// in a fresh copy of this binary with that bus in its environment.
#include "app/link/net/avahi_advertiser.h"
#include "app/link/net/avahi_resolver.h"
#include "tests/core/link/net/log_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* serviceType = "_zelvo._tcp";
constexpr const char* domain = "local.";
// Turns a hang into a failure; nothing waits this long when all goes well.
constexpr auto patience = 30s;

// Names of this process's services, so that test processes that share the
// daemon never collide by accident. At most 63 bytes, like any DNS label.
std::string serviceName(const std::string& suffix) { return "Zelvo test " + std::to_string(::getpid()) + " " + suffix; }

bool waitUntil(const std::function<bool()>& condition, Clock::duration bound = patience) {
  const auto deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool isLoopback(const std::string& address) { return address == "127.0.0.1" || address == "::1"; }

// ---- resolving --------------------------------------------------------------

struct Resolution {
  std::optional<AvahiResolver::Result> result;
  std::string error;
};

// One resolution in flight; counts how often its completion ran.
class PendingResolution {
public:
  explicit PendingResolution(const std::string& name)
      : state_(std::make_shared<Shared>()),
        resolver_(
            AvahiResolver::resolve(name, serviceType, domain,
                                   [state = state_](std::optional<AvahiResolver::Result> result, std::string error) {
                                     if (state->calls.fetch_add(1) == 0) {
                                       state->answer.set_value({std::move(result), std::move(error)});
                                     }
                                   })),
        future_(state_->answer.get_future()) {}

  // The answer, or nothing when none came within the bound.
  std::optional<Resolution> wait() {
    if (future_.wait_for(patience) != std::future_status::ready) {
      return std::nullopt;
    }
    return future_.get();
  }
  void cancel() { resolver_->cancel(); }
  int calls() const { return state_->calls.load(); }

private:
  struct Shared {
    std::atomic<int> calls{0};
    std::promise<Resolution> answer;
  };
  std::shared_ptr<Shared> state_;
  std::shared_ptr<AvahiResolver> resolver_;
  std::future<Resolution> future_;
};

std::optional<Resolution> resolveAndWait(const std::string& name) {
  PendingResolution pending(name);
  auto answer = pending.wait();
  if (!answer) {
    pending.cancel();
  }
  return answer;
}

void expectResolves(const std::string& name, std::uint16_t port) {
  auto answer = resolveAndWait(name);
  ASSERT_TRUE(answer) << "no answer for \"" << name << "\"";
  ASSERT_TRUE(answer->result) << "\"" << name << "\" did not resolve: " << answer->error;
  EXPECT_TRUE(isLoopback(answer->result->address)) << answer->result->address;
  EXPECT_EQ(answer->result->port, port);
}

std::shared_ptr<AvahiAdvertiser> startAdvertiser(const std::string& name, std::uint16_t port) {
  auto advertiser = AvahiAdvertiser::create(name, serviceType, port);
  advertiser->start();
  return advertiser;
}

// ---- processes --------------------------------------------------------------

// The environment of this process with some variables replaced or removed
// (an empty value removes).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string line = *entry;
    if (!changes.contains(line.substr(0, line.find('=')))) {
      result.push_back(std::move(line));
    }
  }
  for (const auto& [key, value] : changes) {
    if (!value.empty()) {
      result.push_back(key + "=" + value);
    }
  }
  return result;
}

// Runs a program and returns its exit code, or nothing when it did not end
// normally within the bound (it is then killed).
std::optional<int> runProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                              Clock::duration bound) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& line : environment) {
    envp.push_back(const_cast<char*>(line.c_str()));
  }
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return std::nullopt;
  }
  int status = 0;
  const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status)) {
    return std::nullopt;
  }
  return WEXITSTATUS(status);
}

constexpr const char* childVariable = "ZELVO_DNSSD_TEST_CHILD";
constexpr const char* childDoneVariable = "ZELVO_DNSSD_TEST_CHILD_DONE";

std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Whether this process is the fresh copy that runs the current case.
bool inChild() {
  const char* name = std::getenv(childVariable);
  return name && currentTestName() == name;
}

// The child says that the case ran to its end, so that a filter that
// matched nothing cannot pass.
void childFinished() {
  if (const char* done = std::getenv(childDoneVariable); done && !::testing::Test::HasFailure()) {
    std::ofstream(done) << "done\n";
  }
}

// Runs the current case again in a fresh copy of this binary with the given
// variables; the child's report goes to the same output.
void runInFreshProcess(std::map<std::string, std::string> variables) {
  TempFolder folder;
  const auto done = folder / "done";
  variables[childVariable] = currentTestName();
  variables[childDoneVariable] = done.string();
  // The child runs this one case whatever sharding or report options the
  // parent got.
  for (const char* name :
       {"GTEST_OUTPUT", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_FILTER"}) {
    variables[name] = "";
  }
  const auto self = fs::read_symlink("/proc/self/exe").string();
  auto code = runProcess({self, "--gtest_filter=" + currentTestName()}, environmentWith(variables), 4 * patience);
  ASSERT_TRUE(code) << "the child process hung or crashed";
  EXPECT_EQ(*code, 0) << "the child process failed; its report is above";
  EXPECT_TRUE(fs::exists(done)) << "the child process did not run the case";
}

// ---- a daemon of the test's own ---------------------------------------------

fs::path serviceScript() { return fs::path(ZELVO_SOURCE_DIR) / "scripts/services.d/10-system-bus-avahi.sh"; }

// A system bus with an avahi-daemon, started by the same script as the shared
// one, in a runtime folder of its own. The daemon can be stopped and started
// again while the bus stays.
class PrivateAvahi {
public:
  // Starts a new instance, stopped again when the value goes away.
  static std::unique_ptr<PrivateAvahi> start(fs::path runtime) {
    std::unique_ptr<PrivateAvahi> instance(new PrivateAvahi(std::move(runtime), true));
    if (!instance->runScript("start")) {
      return nullptr;
    }
    return instance;
  }
  // An instance that another process started and will stop.
  static std::unique_ptr<PrivateAvahi> adopt(fs::path runtime) {
    return std::unique_ptr<PrivateAvahi>(new PrivateAvahi(std::move(runtime), false));
  }
  ~PrivateAvahi() {
    if (owned_) {
      runScript("stop");
    }
  }
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  const fs::path& runtime() const { return runtime_; }
  std::string busAddress() const { return "unix:path=" + (runtime_ / "system-bus" / "bus").string(); }

  // Stops the daemon (the bus stays) and waits until it is gone.
  bool stopDaemon() {
    const auto pid = daemonPid();
    if (!pid || ::kill(*pid, SIGTERM) != 0) {
      return false;
    }
    return waitUntil([&] { return !running(*pid); });
  }
  // Starts the daemon again (and the bus at the same address if it is
  // gone); returns once it answers.
  bool startDaemon() { return runScript("start"); }
  // Stops the daemon and the bus.
  bool stopBusAndDaemon() { return runScript("stop"); }

private:
  PrivateAvahi(fs::path runtime, bool owned) : runtime_(std::move(runtime)), owned_(owned) {}

  bool runScript(const char* command) {
    auto code = runProcess(
        {"/bin/bash", serviceScript().string(), command},
        environmentWith({{"ZELVO_TEST_RUNTIME", runtime_.string()}, {"ZELVO_TEST_ENV", (runtime_ / "env").string()}}),
        4 * patience);
    return code == 0;
  }

  std::optional<pid_t> daemonPid() const {
    std::ifstream file(runtime_ / "system-bus" / "avahi.pid");
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0 || !running(pid)) {
      return std::nullopt;
    }
    return pid;
  }

  // Alive and still the daemon (not a zombie, not a recycled pid).
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      return false;
    }
    const auto end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z') {
      return false;
    }
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    return command.find("avahi-daemon") != std::string::npos;
  }

  fs::path runtime_;
  bool owned_;
};

// ---- with the shared daemon -------------------------------------------------

class SharedDaemonTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(bus && *bus) << "no test system bus: run scripts/test, or start "
                                "scripts/services.d/10-system-bus-avahi.sh and source its "
                                "environment";
  }
};

struct NamedService {
  const char* label;
  const char* suffix;
  std::uint16_t port;
};

void PrintTo(const NamedService& service, std::ostream* out) { *out << service.label; }

class AdvertiseAndResolveTest : public SharedDaemonTest, public ::testing::WithParamInterface<NamedService> {};

// Host names come from users: spaces, non-ASCII letters, dots and
// backslashes must survive the trip through DNS-SD's escaping unchanged.
TEST_P(AdvertiseAndResolveTest, ResolvesToLoopbackAndThePortUnderTheSameName) {
  const auto name = serviceName(GetParam().suffix);
  ASSERT_LE(name.size(), 63u);
  auto advertiser = startAdvertiser(name, GetParam().port);
  ASSERT_TRUE(waitUntil([&] { return advertiser->isEstablished(); })) << "never advertised";
  EXPECT_EQ(advertiser->currentName(), name);
  expectResolves(name, GetParam().port);
  advertiser->stop();
}

INSTANTIATE_TEST_SUITE_P(Names, AdvertiseAndResolveTest,
                         ::testing::Values(NamedService{"plain", "plain", 47820},
                                           NamedService{"non_ascii", "Bureau d\u2019\u00c9lodie \u6771\u4eac", 40001},
                                           NamedService{"dots", "desk.example.lan", 40002},
                                           NamedService{"backslash", "back\\slash", 40003},
                                           NamedService{"last_port", "port", 65535}),
                         [](const auto& info) { return std::string(info.param.label); });

struct LongName {
  const char* label;
  std::size_t paddedTo;  // bytes before the character that crosses 63 bytes
  const char* crossing;
};

void PrintTo(const LongName& name, std::ostream* out) { *out << name.label; }

class LongNameTest : public SharedDaemonTest, public ::testing::WithParamInterface<LongName> {};

// A long host name is still advertised, cut before the character that would
// cross the 63-byte label limit rather than through it.
TEST_P(LongNameTest, IsAdvertisedCutBetweenCharacters) {
  std::string name = serviceName(GetParam().label) + " ";
  ASSERT_LT(name.size(), GetParam().paddedTo);
  name.resize(GetParam().paddedTo, 'x');
  const std::string expected = name;
  name += GetParam().crossing;
  while (name.size() < 80) {
    name += "\u00e9\u6771";
  }
  constexpr std::uint16_t port = 40061;
  auto advertiser = startAdvertiser(name, port);
  ASSERT_TRUE(waitUntil([&] { return advertiser->isEstablished(); })) << "never advertised";
  EXPECT_EQ(advertiser->currentName(), expected);
  expectResolves(expected, port);
  advertiser->stop();
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameTest,
                         ::testing::Values(
                             // A three-byte code point at bytes 62-64.
                             LongName{"code_point", 62, "\u6771"},
                             // 'e' at byte 61 with its combining accent at bytes 62-63: one
                             // user-perceived character, so neither half stays.
                             LongName{"combining_mark", 61, "e\u0301"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SharedDaemonTest, SecondAdvertiserOfTheSameNameTakesAnotherName) {
  const auto name = serviceName("twice");
  auto first = startAdvertiser(name, 40011);
  ASSERT_TRUE(waitUntil([&] { return first->isEstablished(); }));
  auto second = startAdvertiser(name, 40012);
  ASSERT_TRUE(waitUntil([&] { return second->isEstablished(); })) << "the second advertiser gave up on the taken name";

  EXPECT_EQ(first->currentName(), name);
  EXPECT_NE(second->currentName(), name);
  EXPECT_FALSE(second->currentName().empty());
  expectResolves(first->currentName(), 40011);
  expectResolves(second->currentName(), 40012);
}

TEST_F(SharedDaemonTest, StoppedAdvertiserIsWithdrawn) {
  const auto name = serviceName("withdrawn");
  auto advertiser = startAdvertiser(name, 40021);
  ASSERT_TRUE(waitUntil([&] { return advertiser->isEstablished(); }));
  expectResolves(name, 40021);

  advertiser->stop();
  EXPECT_FALSE(advertiser->isEstablished());
  // The daemon may answer from its cache until the goodbye has been heard.
  std::optional<Resolution> answer;
  EXPECT_TRUE(waitUntil([&] {
    answer = resolveAndWait(name);
    return answer && !answer->result;
  })) << "still resolvable after stop";
  advertiser.reset();  // stop then release: no second teardown
}

TEST_F(SharedDaemonTest, UnknownNameEndsWithAnErrorAndCancelledResolutionStaysSilent) {
  const auto name = serviceName("nobody");
  PendingResolution cancelled(name);
  cancelled.cancel();
  PendingResolution answered(name);

  auto answer = answered.wait();
  ASSERT_TRUE(answer) << "resolving an unknown name never ended";
  EXPECT_FALSE(answer->result);
  EXPECT_FALSE(answer->error.empty());
  EXPECT_EQ(answered.calls(), 1);
  // The answered one, started later, ran into the daemon's time limit, which
  // the cancelled one would have reached first.
  EXPECT_EQ(cancelled.calls(), 0);
}

TEST_F(SharedDaemonTest, ReleasingAdvertisersAndResolversInFlightIsClean) {
  // Released before the daemon answered anything: no callback may run on
  // what is gone (the sanitizers watch this).
  for (int i = 0; i < 5; ++i) {
    auto advertiser = startAdvertiser(serviceName("brief " + std::to_string(i)), 40031);
    PendingResolution pending(serviceName("brief " + std::to_string(i)));
  }
  // An advertiser that was never started, and one released without stop().
  auto idle = AvahiAdvertiser::create(serviceName("idle"), serviceType, 40032);
  idle.reset();
  auto unstopped = startAdvertiser(serviceName("unstopped"), 40033);
  ASSERT_TRUE(waitUntil([&] { return unstopped->isEstablished(); }));
  unstopped.reset();
  // The daemon is still fine for everyone else.
  auto check = startAdvertiser(serviceName("after"), 40034);
  ASSERT_TRUE(waitUntil([&] { return check->isEstablished(); }));
  expectResolves(serviceName("after"), 40034);
}

// ---- without a daemon -------------------------------------------------------

struct MissingDaemon {
  const char* label;
  // Prepares the world in the folder and returns the bus address to use.
  std::function<std::string(const fs::path& folder, std::unique_ptr<PrivateAvahi>& avahi)> prepare;
};

// A unix socket file that nobody listens on any more.
std::string staleSocket(const fs::path& folder, std::unique_ptr<PrivateAvahi>&) {
  const auto path = folder / "stale";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return bound ? "unix:path=" + path.string() : std::string();
}

std::string missingSocket(const fs::path& folder, std::unique_ptr<PrivateAvahi>&) {
  return "unix:path=" + (folder / "nothing-here").string();
}

// A bus that runs, without avahi-daemon on it.
std::string busWithoutDaemon(const fs::path& folder, std::unique_ptr<PrivateAvahi>& avahi) {
  avahi = PrivateAvahi::start(folder);
  if (!avahi || !avahi->stopDaemon()) {
    return {};
  }
  return avahi->busAddress();
}

void PrintTo(const MissingDaemon& missing, std::ostream* out) { *out << missing.label; }

class MissingDaemonTest : public ::testing::TestWithParam<MissingDaemon> {};

TEST_P(MissingDaemonTest, AdvertiserLogsAndCarriesOnAndResolverFails) {
  if (!inChild()) {
    TempFolder folder;
    std::unique_ptr<PrivateAvahi> avahi;
    const auto bus = GetParam().prepare(folder.path(), avahi);
    ASSERT_FALSE(bus.empty()) << "could not prepare the bus";
    runInFreshProcess({{"DBUS_SYSTEM_BUS_ADDRESS", bus}});
    return;
  }
  LogCapture log;
  const auto name = serviceName("alone");
  auto advertiser = startAdvertiser(name, 40041);

  auto answer = resolveAndWait(name);
  ASSERT_TRUE(answer) << "resolving without a daemon never ended";
  EXPECT_FALSE(answer->result);
  EXPECT_FALSE(answer->error.empty());

  EXPECT_FALSE(advertiser->isEstablished());
  EXPECT_EQ(advertiser->currentName(), name);
  EXPECT_TRUE(log.contains("DNS-SD")) << "the missing daemon was not logged";
  advertiser->stop();
  advertiser.reset();
  childFinished();
}

INSTANTIATE_TEST_SUITE_P(Buses, MissingDaemonTest,
                         ::testing::Values(MissingDaemon{"no_socket", missingSocket},
                                           MissingDaemon{"stale_socket", staleSocket},
                                           MissingDaemon{"no_avahi_on_bus", busWithoutDaemon}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- a daemon that comes and goes --------------------------------------------

constexpr const char* privateRuntimeVariable = "ZELVO_DNSSD_TEST_RUNTIME";

TEST(DaemonRestartTest, AdvertiserFollowsTheDaemonAcrossRestarts) {
  if (!inChild()) {
    TempFolder folder;
    auto avahi = PrivateAvahi::start(folder.path());
    ASSERT_TRUE(avahi) << "a second bus and avahi-daemon did not start";
    runInFreshProcess(
        {{"DBUS_SYSTEM_BUS_ADDRESS", avahi->busAddress()}, {privateRuntimeVariable, folder.path().string()}});
    return;
  }
  const char* runtime = std::getenv(privateRuntimeVariable);
  ASSERT_TRUE(runtime);
  auto avahi = PrivateAvahi::adopt(runtime);
  const auto name = serviceName("restart");
  constexpr std::uint16_t port = 40051;

  // Started while the bus has no daemon: waits for one.
  ASSERT_TRUE(avahi->stopDaemon());
  auto advertiser = startAdvertiser(name, port);
  ASSERT_TRUE(avahi->startDaemon());
  ASSERT_TRUE(waitUntil([&] { return advertiser->isEstablished(); })) << "not advertised once the daemon appeared";
  expectResolves(name, port);

  // The daemon goes away and comes back (as on a package upgrade).
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round + 1));
    ASSERT_TRUE(avahi->stopDaemon());
    ASSERT_TRUE(waitUntil([&] { return !advertiser->isEstablished(); }))
        << "still reports the service after the daemon left";
    ASSERT_TRUE(avahi->startDaemon());
    ASSERT_TRUE(waitUntil([&] { return advertiser->isEstablished(); }))
        << "not advertised again after the daemon came back";
    EXPECT_EQ(advertiser->currentName(), name);
    expectResolves(name, port);
  }
  advertiser->stop();
  childFinished();
}

// ---- a bus that comes and goes ---------------------------------------------

std::size_t linesContaining(const LogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; }));
}

TEST(BusRestartTest, AdvertiserWaitsForTheBusAndFollowsItAcrossRestarts) {
  if (!inChild()) {
    TempFolder folder;
    auto avahi = PrivateAvahi::adopt(folder.path());
    runInFreshProcess(
        {{"DBUS_SYSTEM_BUS_ADDRESS", avahi->busAddress()}, {privateRuntimeVariable, folder.path().string()}});
    avahi->stopBusAndDaemon();  // in case the child did not get that far
    return;
  }
  const char* runtime = std::getenv(privateRuntimeVariable);
  ASSERT_TRUE(runtime);
  LogCapture log;
  const auto name = serviceName("bus restart");
  constexpr std::uint16_t port = 40071;

  // Started before any bus exists at the address.
  auto advertiser = AvahiAdvertiser::create(name, serviceType, port, 50ms);
  advertiser->start();
  auto avahi = PrivateAvahi::start(runtime);
  ASSERT_TRUE(avahi) << "the bus and avahi-daemon did not start";
  ASSERT_TRUE(waitUntil([&] { return advertiser->isEstablished(); })) << "not advertised once the bus appeared";
  expectResolves(name, port);

  // The whole bus goes away and comes back at the same address.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round + 1));
    ASSERT_TRUE(avahi->stopBusAndDaemon());
    ASSERT_TRUE(waitUntil([&] { return !advertiser->isEstablished(); }))
        << "still reports the service after the bus left";
    ASSERT_TRUE(avahi->startDaemon());
    ASSERT_TRUE(waitUntil([&] { return advertiser->isEstablished(); }))
        << "not advertised again after the bus came back";
    EXPECT_EQ(advertiser->currentName(), name);
    expectResolves(name, port);
  }
  advertiser->stop();
  // Each outage is logged once, however many attempts it took.
  EXPECT_EQ(linesContaining(log, "DNS-SD unavailable"), 1u);
  EXPECT_EQ(linesContaining(log, "DNS-SD daemon went away"), 2u);
  childFinished();
}

}  // namespace
}  // namespace zelvo
