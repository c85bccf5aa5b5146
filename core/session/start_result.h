#pragma once

#include <string>
#include <utility>

namespace zelvo {

// The outcome of starting something that may fail (a capture source, an
// encoder backend): it runs, or it could not start and why.
struct StartResult {
  enum class Kind { started, failed };
  Kind kind = Kind::started;
  std::string reason;  // failed only

  static StartResult started() { return StartResult{Kind::started, {}}; }
  static StartResult failed(std::string reason) { return StartResult{Kind::failed, std::move(reason)}; }

  bool ok() const { return kind == Kind::started; }
  bool operator==(const StartResult&) const = default;
};

}  // namespace zelvo
