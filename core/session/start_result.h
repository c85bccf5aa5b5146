#pragma once

#include <string>
#include <utility>

namespace zelvo {

// The outcome of starting something that may fail (a capture source, an
// encoder backend): it runs, or it could not start and why. A value nobody
// set reads as failed ("not started"): only started() claims success.
struct StartResult {
  enum class Kind { started, failed };
  Kind kind = Kind::failed;
  std::string reason = "not started";  // failed only

  static StartResult started() { return StartResult{Kind::started, {}}; }
  static StartResult failed(std::string reason) { return StartResult{Kind::failed, std::move(reason)}; }

  bool ok() const { return kind == Kind::started; }
  bool operator==(const StartResult&) const = default;
};

}  // namespace zelvo
