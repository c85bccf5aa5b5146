/*
 * Splits the build's comma-separated relay list once and serves it from a function-local static,
 * from which relayBase() copies the first entry.
 */
#include "core/protocol/zelvo_protocol.h"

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
    // The list shrinks each round, so the loop ends. With " a, ,b" the entries are "a" and "b";
    // blank ones are dropped.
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

}  // namespace

const std::vector<std::string>& relayBases() {
  // Built on the first call; C++ makes that initialization thread-safe.
  static const std::vector<std::string> bases = parseBases(ZELVO_RELAY_BASES);
  return bases;
}

std::string relayBase() {
  const auto& bases = relayBases();
  return bases.empty() ? std::string{} : bases.front();
}

}  // namespace zelvo::ZelvoProtocol
