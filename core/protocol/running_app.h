#pragma once

#include "core/protocol/bytes.h"
#include "core/protocol/json_coder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo {

// An application offered to the client. Equality covers every field; the
// process identifier is the identity key.
struct RunningApp {
  std::int32_t pid = 0;
  std::string name;
  Bytes icon;             // PNG; may be empty
  bool isActive = false;  // the frontmost application
  std::optional<std::string> bundleID;
  std::optional<bool> isRunning;

  std::int32_t id() const { return pid; }

  friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// {"pid","name","icon","isActive"} required ("icon" as base64, possibly
// empty), "bundleID" and "isRunning" only when present.
template <>
struct JsonCoder<RunningApp> {
  static RunningApp read(const JsonReader& reader);
  static void write(JsonWriter& writer, const RunningApp& app);
};

}  // namespace zelvo
