#include "core/protocol/zelvo_protocol.h"

#include <mutex>
#include <utility>

#ifndef ZELVO_RELAY_BASES
#error "ZELVO_RELAY_BASES must name the relay base addresses"
#endif

namespace zelvo::ZelvoProtocol {

namespace {

std::vector<std::string> parseBases(std::string_view list) {
  std::vector<std::string> bases;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
      entry.remove_prefix(1);
    }
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
      entry.remove_suffix(1);
    }
    if (!entry.empty()) {
      bases.emplace_back(entry);
    }
  }
  return bases;
}

// Changes happen before the links start, but tests swap the list between
// cases while earlier queues may still be winding down, so reads take a copy
// under a lock.
struct Relays {
  std::mutex mutex;
  std::vector<std::string> bases = parseBases(ZELVO_RELAY_BASES);
};

Relays& relays() {
  static Relays instance;
  return instance;
}

}  // namespace

std::vector<std::string> relayBases() {
  auto& r = relays();
  std::lock_guard lock(r.mutex);
  return r.bases;
}

void setRelayBases(std::vector<std::string> bases) {
  auto& r = relays();
  std::lock_guard lock(r.mutex);
  r.bases = std::move(bases);
}

std::string relayBase() {
  auto& r = relays();
  std::lock_guard lock(r.mutex);
  return r.bases.empty() ? std::string{} : r.bases.front();
}

void setRelayBase(std::string base) {
  setRelayBases({std::move(base)});
}

}  // namespace zelvo::ZelvoProtocol
