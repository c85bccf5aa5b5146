#pragma once

#include "app/host/display/virtual_display.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// A virtual display that exists only in memory: ids count up from
// `firstID`, creation can be refused, and every call is counted. Online
// displays are `physical` followed by the virtual one while it exists.
class FakeVirtualDisplay final : public VirtualDisplay {
public:
  struct Created {
    std::string name;
    int width = 0;
    int height = 0;
    friend bool operator==(const Created&, const Created&) = default;
  };

  std::optional<std::uint32_t> create(const std::string& name, int width, int height) override {
    created.push_back({name, width, height});
    setExclusive(false);
    current_.reset();
    if (refuseNext) {
      refuseNext = false;
      return std::nullopt;
    }
    current_ = nextID++;
    removedByUser_ = false;
    return current_;
  }

  void setExclusive(bool on) override {
    ++exclusiveCalls;
    if (current_ && on != exclusive_) {
      exclusive_ = on;
      ++exclusiveChanges;
    }
  }

  void release() override {
    ++releases;
    if (exclusive_) setExclusive(false);
    current_.reset();
  }

  std::optional<std::uint32_t> display() const override { return current_; }
  bool exclusive() const override { return exclusive_; }

  std::vector<std::uint32_t> onlineDisplayIDs() const override {
    auto ids = physical;
    if (current_ && !removedByUser_) ids.push_back(*current_);
    return ids;
  }

  // The computer's user removes the display behind the host's back: it is
  // no longer online, though the host still holds it.
  void removeByUser() { removedByUser_ = true; }

  // Setters and counters.
  std::uint32_t nextID = 500;
  bool refuseNext = false;
  std::vector<std::uint32_t> physical{1};
  std::vector<Created> created;
  int exclusiveCalls = 0;
  // Calls that switched the mode (each a rework of the screen layout).
  int exclusiveChanges = 0;
  int releases = 0;

private:
  std::optional<std::uint32_t> current_;
  bool exclusive_ = false;
  bool removedByUser_ = false;
};

}  // namespace zelvo
