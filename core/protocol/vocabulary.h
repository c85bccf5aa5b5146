#pragma once

#include "core/protocol/json_coder.h"

#include <optional>
#include <span>
#include <string_view>

namespace zelvo {

// The raw-value enumerations of the link. Each case's raw value is its name,
// which is also its JSON form; matching is exact and case-sensitive.

enum class MouseButton { left, right };

enum class VideoCodec { hevc, jpeg };

// The side of the neighbouring Space (desktop) that the client asks for.
enum class SpaceDirection { left, right };

// Why a session was closed.
enum class CloseReason {
  userDisconnected,
  hostStopped,
  revoked,
  replaced,
  displayRemoved,
  permissionRevoked,
  sessionLocked,
  protocolError,
};

// What the client wants done when it leaves.
enum class DisconnectAction { nothing, sleepDisplay };

std::string_view toString(MouseButton value);
std::string_view toString(VideoCodec value);
std::string_view toString(SpaceDirection value);
std::string_view toString(CloseReason value);
std::string_view toString(DisconnectAction value);

// The case whose raw value is `text`, or nothing: fromString<VideoCodec>("hevc").
template <typename E>
std::optional<E> fromString(std::string_view text);

template <>
std::optional<MouseButton> fromString<MouseButton>(std::string_view text);
template <>
std::optional<VideoCodec> fromString<VideoCodec>(std::string_view text);
template <>
std::optional<SpaceDirection> fromString<SpaceDirection>(std::string_view text);
template <>
std::optional<CloseReason> fromString<CloseReason>(std::string_view text);
template <>
std::optional<DisconnectAction> fromString<DisconnectAction>(std::string_view text);

// Every case in declaration order: allCases<DisconnectAction>().
template <typename E>
std::span<const E> allCases();

template <>
std::span<const DisconnectAction> allCases<DisconnectAction>();

// Opts an enumeration with toString and fromString<E> into the raw-string
// JSON form below; other modules' enumerations can opt in the same way.
template <typename E>
inline constexpr bool isRawStringEnum = false;
template <>
inline constexpr bool isRawStringEnum<MouseButton> = true;
template <>
inline constexpr bool isRawStringEnum<VideoCodec> = true;
template <>
inline constexpr bool isRawStringEnum<SpaceDirection> = true;
template <>
inline constexpr bool isRawStringEnum<CloseReason> = true;
template <>
inline constexpr bool isRawStringEnum<DisconnectAction> = true;

// JSON: the raw string; a string that names no case fails.
template <typename E>
requires isRawStringEnum<E>
struct JsonCoder<E> {
  static E read(const JsonReader& reader) {
    const std::string_view text = reader.readString();
    if (const std::optional<E> value = fromString<E>(text)) {
      return *value;
    }
    throw JsonError(JsonError::Kind::dataCorrupted,
                    "Cannot initialize from invalid raw value \"" + std::string(text) + "\".");
  }
  static void write(JsonWriter& writer, E value) { writer.writeString(toString(value)); }
};

}  // namespace zelvo
