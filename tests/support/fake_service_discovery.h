#pragma once

#include "core/link/net/service_discovery.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {

// DNS-SD in memory: a service is found once it has been published with
// publish() or advertised and started; resolving answers at once on the
// calling thread. Records every advertisement for the test to inspect. Any
// thread.
class FakeServiceDiscovery final : public ServiceDiscovery {
public:
  struct Advertised {
    std::string name;
    std::string type;
    std::uint16_t port = 0;
    bool started = false;
    bool stopped = false;
  };

  void publish(const std::string& name, const std::string& type, Resolved where) {
    std::lock_guard lock(state_->mutex);
    state_->published[name + "." + type] = std::move(where);
  }

  std::vector<Advertised> advertised() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Advertised> copies;
    for (const auto& entry : state_->advertised) {
      copies.push_back(*entry);
    }
    return copies;
  }

  int resolutions() const {
    std::lock_guard lock(state_->mutex);
    return state_->resolutions;
  }

  std::shared_ptr<Advertisement> advertise(std::string name, std::string type, std::uint16_t port) override {
    auto record = std::make_shared<Advertised>(Advertised{std::move(name), std::move(type), port});
    std::lock_guard lock(state_->mutex);
    state_->advertised.push_back(record);
    return std::make_shared<FakeAdvertisement>(state_, record);
  }

  std::shared_ptr<Resolution> resolve(std::string name, std::string type, std::string,
                                      ResolveCompletion completion) override {
    std::optional<Resolved> found;
    {
      std::lock_guard lock(state_->mutex);
      ++state_->resolutions;
      if (auto entry = state_->published.find(name + "." + type); entry != state_->published.end()) {
        found = entry->second;
      }
    }
    completion(found, found ? std::string() : "no such service");
    return std::make_shared<FakeResolution>();
  }

private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, Resolved> published;
    std::vector<std::shared_ptr<Advertised>> advertised;
    int resolutions = 0;
  };

  class FakeAdvertisement final : public Advertisement {
  public:
    FakeAdvertisement(std::shared_ptr<State> state, std::shared_ptr<Advertised> record)
        : state_(std::move(state)), record_(std::move(record)) {}
    void start() override {
      std::lock_guard lock(state_->mutex);
      record_->started = true;
      state_->published[record_->name + "." + record_->type] = Resolved{"127.0.0.1", record_->port};
    }
    void stop() override {
      std::lock_guard lock(state_->mutex);
      record_->stopped = true;
      state_->published.erase(record_->name + "." + record_->type);
    }

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Advertised> record_;
  };

  class FakeResolution final : public Resolution {
  public:
    void cancel() override {}
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zelvo
