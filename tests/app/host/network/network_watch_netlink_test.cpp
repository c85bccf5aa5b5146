// The netlink watch inside a network namespace of the test's own: a veth
// pair with addresses and a default route that the test changes. Needs
// root (the test suite runs as root).
#include "app/host/network/network_watch_netlink.h"
#include "app/host/network/network_change.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Runs `ip` with the arguments, without a shell; its exit status.
int ip(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ip");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "ip", nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every path the watch reported, and what the controller's rule made of
// each signature, in arrival order.
class PathLog {
public:
  void add(const NetworkPath& path) {
    std::lock_guard guard(lock_);
    paths_.push_back(path);
    if (auto signature = networkSignature(path); signature && change_.observe(*signature)) {
      ++reconnects_;
    }
    changed_.notify_all();
  }

  // Waits until a path satisfies `match` among those that arrived after
  // the first `from`; false if none came within the bound.
  bool awaitFrom(std::size_t from, const std::function<bool(const NetworkPath&)>& match) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 20s, [&] {
      for (std::size_t i = from; i < paths_.size(); ++i) {
        if (match(paths_[i])) return true;
      }
      return false;
    });
  }

  std::size_t count() const {
    std::lock_guard guard(lock_);
    return paths_.size();
  }
  int reconnects() const {
    std::lock_guard guard(lock_);
    return reconnects_;
  }

private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<NetworkPath> paths_;
  NetworkChange change_;
  int reconnects_ = 0;
};

class NetworkWatchNetlinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This thread, and the watch's queue and every `ip` started from it,
    // live in the new namespace; the machine's network is never touched.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "needs root";
    ASSERT_EQ(ip({"link", "set", "lo", "up"}), 0);
    ASSERT_EQ(ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"}), 0);
    ASSERT_EQ(ip({"addr", "add", "10.77.0.2/24", "dev", "zv0"}), 0);
    ASSERT_EQ(ip({"addr", "add", "10.77.0.1/24", "dev", "zv1"}), 0);
    ASSERT_EQ(ip({"link", "set", "zv1", "up"}), 0);
    ASSERT_EQ(ip({"link", "set", "zv0", "up"}), 0);
  }

  static std::function<bool(const NetworkPath&)> signatureIs(const std::string& expected) {
    return [expected](const NetworkPath& path) { return networkSignature(path) == expected; };
  }
  static bool unsatisfied(const NetworkPath& path) { return !path.satisfied; }

  PathLog log_;
};

TEST_F(NetworkWatchNetlinkTest, ReconnectsOncePerChangeAndNeverForAnEqualSignature) {
  ASSERT_EQ(ip({"route", "add", "default", "via", "10.77.0.1", "dev", "zv0"}), 0);
  NetworkWatchNetlink watch;
  watch.onPath = [this](const NetworkPath& path) { log_.add(path); };
  watch.start();

  // The path at start is only recorded.
  ASSERT_TRUE(log_.awaitFrom(0, signatureIs("zv0|[10.77.0.1]")));
  EXPECT_EQ(log_.reconnects(), 0);

  // Another gateway: one reconnection.
  auto mark = log_.count();
  ASSERT_EQ(ip({"route", "replace", "default", "via", "10.77.0.254", "dev", "zv0", "onlink"}), 0);
  ASSERT_TRUE(log_.awaitFrom(mark, signatureIs("zv0|[10.77.0.254]")));
  EXPECT_EQ(log_.reconnects(), 1);

  // An address added changes nothing that the signature holds; switching
  // back afterwards is the next (and only the next) reconnection.
  mark = log_.count();
  ASSERT_EQ(ip({"addr", "add", "10.77.0.3/24", "dev", "zv0"}), 0);
  ASSERT_TRUE(log_.awaitFrom(mark, [](const NetworkPath&) { return true; }));
  mark = log_.count();
  ASSERT_EQ(ip({"route", "replace", "default", "via", "10.77.0.1", "dev", "zv0"}), 0);
  ASSERT_TRUE(log_.awaitFrom(mark, signatureIs("zv0|[10.77.0.1]")));
  EXPECT_EQ(log_.reconnects(), 2);

  // The link drops (the path is unsatisfied and ignored) and comes back the
  // same: no reconnection.
  mark = log_.count();
  ASSERT_EQ(ip({"link", "set", "zv0", "down"}), 0);
  ASSERT_TRUE(log_.awaitFrom(mark, unsatisfied));
  mark = log_.count();
  ASSERT_EQ(ip({"link", "set", "zv0", "up"}), 0);
  ASSERT_EQ(ip({"route", "replace", "default", "via", "10.77.0.1", "dev", "zv0"}), 0);
  ASSERT_TRUE(log_.awaitFrom(mark, signatureIs("zv0|[10.77.0.1]")));
  EXPECT_EQ(log_.reconnects(), 2);

  // A second interface with a default route (a higher metric, so second)
  // changes the signature.
  mark = log_.count();
  ASSERT_EQ(ip({"route", "add", "default", "via", "10.77.0.2", "dev", "zv1", "metric", "50"}), 0);
  ASSERT_TRUE(log_.awaitFrom(mark, signatureIs("zv0,zv1|[10.77.0.1, 10.77.0.2]")));
  EXPECT_EQ(log_.reconnects(), 3);
}

TEST_F(NetworkWatchNetlinkTest, WithoutADefaultRouteThePathIsUnsatisfied) {
  NetworkWatchNetlink watch;
  watch.onPath = [this](const NetworkPath& path) { log_.add(path); };
  watch.start();
  watch.start();  // a second start does nothing
  ASSERT_TRUE(log_.awaitFrom(0, unsatisfied));
  EXPECT_EQ(log_.reconnects(), 0);

  // The first satisfied path is only recorded.
  const auto mark = log_.count();
  ASSERT_EQ(ip({"route", "add", "default", "via", "10.77.0.1", "dev", "zv0"}), 0);
  ASSERT_TRUE(log_.awaitFrom(mark, signatureIs("zv0|[10.77.0.1]")));
  EXPECT_EQ(log_.reconnects(), 0);
}

}  // namespace
}  // namespace zelvo
