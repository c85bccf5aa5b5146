/*
 * Ties each enumeration of the link to its raw strings. One table per enumeration serves both
 * directions: toString looks up the name of a case and fromString the case of a name. JsonCoder in
 * the header calls both, so these strings are what goes into and comes out of JSON.
 */
#include "core/protocol/vocabulary.h"

#include "core/protocol/raw_value_table.h"

#include <array>

namespace zelvo {
namespace {

// Changing a string in these tables changes the JSON form, and a peer with the old string would no
// longer match it. A new case needs a row here and a larger count.
constexpr RawValueTable<MouseButton, 2> kMouseButtons{{
    {MouseButton::left, "left"},
    {MouseButton::right, "right"},
}};

constexpr RawValueTable<VideoCodec, 2> kVideoCodecs{{
    {VideoCodec::hevc, "hevc"},
    {VideoCodec::jpeg, "jpeg"},
}};

// Shares its strings with the mouse buttons. The type asked for decides: "left" gives
// MouseButton::left or SpaceDirection::left.
constexpr RawValueTable<SpaceDirection, 2> kSpaceDirections{{
    {SpaceDirection::left, "left"},
    {SpaceDirection::right, "right"},
}};

constexpr RawValueTable<CloseReason, 8> kCloseReasons{{
    {CloseReason::userDisconnected, "userDisconnected"},
    {CloseReason::hostStopped, "hostStopped"},
    {CloseReason::revoked, "revoked"},
    {CloseReason::replaced, "replaced"},
    {CloseReason::displayRemoved, "displayRemoved"},
    {CloseReason::permissionRevoked, "permissionRevoked"},
    {CloseReason::sessionLocked, "sessionLocked"},
    {CloseReason::protocolError, "protocolError"},
}};

constexpr RawValueTable<DisconnectAction, 2> kDisconnectActions{{
    {DisconnectAction::nothing, "nothing"},
    {DisconnectAction::sleepDisplay, "sleepDisplay"},
}};

// Kept by hand in declaration order, apart from the table above. If the count grew without a new
// entry, the extra element would be zero, a second DisconnectAction::nothing.
constexpr std::array<DisconnectAction, 2> kAllDisconnectActions{DisconnectAction::nothing,
                                                                DisconnectAction::sleepDisplay};

}  // namespace

std::string_view toString(MouseButton value) { return rawName(kMouseButtons, value); }
std::string_view toString(VideoCodec value) { return rawName(kVideoCodecs, value); }
std::string_view toString(SpaceDirection value) { return rawName(kSpaceDirections, value); }
std::string_view toString(CloseReason value) { return rawName(kCloseReasons, value); }
std::string_view toString(DisconnectAction value) { return rawName(kDisconnectActions, value); }

template <>
std::optional<MouseButton> fromString<MouseButton>(std::string_view text) {
  return rawValue(kMouseButtons, text);
}
template <>
std::optional<VideoCodec> fromString<VideoCodec>(std::string_view text) {
  return rawValue(kVideoCodecs, text);
}
template <>
std::optional<SpaceDirection> fromString<SpaceDirection>(std::string_view text) {
  return rawValue(kSpaceDirections, text);
}
template <>
std::optional<CloseReason> fromString<CloseReason>(std::string_view text) {
  return rawValue(kCloseReasons, text);
}
template <>
std::optional<DisconnectAction> fromString<DisconnectAction>(std::string_view text) {
  return rawValue(kDisconnectActions, text);
}

// The span points at a constant with static storage, so it stays valid after the call.
template <>
std::span<const DisconnectAction> allCases<DisconnectAction>() {
  return kAllDisconnectActions;
}

}  // namespace zelvo
