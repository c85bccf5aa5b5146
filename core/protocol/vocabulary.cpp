#include "core/protocol/vocabulary.h"

#include <array>
#include <cstddef>
#include <utility>

namespace zelvo {
namespace {

template <typename E, std::size_t N>
using RawValues = std::array<std::pair<E, std::string_view>, N>;

constexpr RawValues<MouseButton, 2> kMouseButtons{{
    {MouseButton::left, "left"},
    {MouseButton::right, "right"},
}};

constexpr RawValues<VideoCodec, 2> kVideoCodecs{{
    {VideoCodec::hevc, "hevc"},
    {VideoCodec::jpeg, "jpeg"},
}};

constexpr RawValues<SpaceDirection, 2> kSpaceDirections{{
    {SpaceDirection::left, "left"},
    {SpaceDirection::right, "right"},
}};

constexpr RawValues<CloseReason, 8> kCloseReasons{{
    {CloseReason::userDisconnected, "userDisconnected"},
    {CloseReason::hostStopped, "hostStopped"},
    {CloseReason::revoked, "revoked"},
    {CloseReason::replaced, "replaced"},
    {CloseReason::displayRemoved, "displayRemoved"},
    {CloseReason::permissionRevoked, "permissionRevoked"},
    {CloseReason::sessionLocked, "sessionLocked"},
    {CloseReason::protocolError, "protocolError"},
}};

constexpr RawValues<DisconnectAction, 2> kDisconnectActions{{
    {DisconnectAction::nothing, "nothing"},
    {DisconnectAction::sleepDisplay, "sleepDisplay"},
}};

constexpr std::array<DisconnectAction, 2> kAllDisconnectActions{DisconnectAction::nothing,
                                                                DisconnectAction::sleepDisplay};

template <typename E, std::size_t N>
std::string_view lookupName(const RawValues<E, N>& table, E value) {
  for (const auto& [entry, name] : table) {
    if (entry == value) {
      return name;
    }
  }
  return {};
}

template <typename E, std::size_t N>
std::optional<E> lookupValue(const RawValues<E, N>& table, std::string_view text) {
  for (const auto& [entry, name] : table) {
    if (name == text) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view toString(MouseButton value) { return lookupName(kMouseButtons, value); }
std::string_view toString(VideoCodec value) { return lookupName(kVideoCodecs, value); }
std::string_view toString(SpaceDirection value) { return lookupName(kSpaceDirections, value); }
std::string_view toString(CloseReason value) { return lookupName(kCloseReasons, value); }
std::string_view toString(DisconnectAction value) { return lookupName(kDisconnectActions, value); }

template <>
std::optional<MouseButton> fromString<MouseButton>(std::string_view text) {
  return lookupValue(kMouseButtons, text);
}
template <>
std::optional<VideoCodec> fromString<VideoCodec>(std::string_view text) {
  return lookupValue(kVideoCodecs, text);
}
template <>
std::optional<SpaceDirection> fromString<SpaceDirection>(std::string_view text) {
  return lookupValue(kSpaceDirections, text);
}
template <>
std::optional<CloseReason> fromString<CloseReason>(std::string_view text) {
  return lookupValue(kCloseReasons, text);
}
template <>
std::optional<DisconnectAction> fromString<DisconnectAction>(std::string_view text) {
  return lookupValue(kDisconnectActions, text);
}

template <>
std::span<const DisconnectAction> allCases<DisconnectAction>() {
  return kAllDisconnectActions;
}

}  // namespace zelvo
