#include "core/link/auth_failure.h"

#include "core/protocol/raw_value_table.h"

#include <array>

namespace zelvo {

namespace {

constexpr RawValueTable<AuthFailure, 7> kNames{{
    {AuthFailure::unknownDevice, "unknownDevice"},
    {AuthFailure::invitationInvalid, "invitationInvalid"},
    {AuthFailure::invitationExpired, "invitationExpired"},
    {AuthFailure::invitationUsed, "invitationUsed"},
    {AuthFailure::pairingDeclined, "pairingDeclined"},
    {AuthFailure::busy, "busy"},
    {AuthFailure::badSignature, "badSignature"},
}};

constexpr std::array<AuthFailure, 7> kAll{
    AuthFailure::unknownDevice,  AuthFailure::invitationInvalid, AuthFailure::invitationExpired,
    AuthFailure::invitationUsed, AuthFailure::pairingDeclined,   AuthFailure::busy,
    AuthFailure::badSignature,
};

}  // namespace

std::string_view toString(AuthFailure value) { return rawName(kNames, value); }

template <>
std::optional<AuthFailure> fromString<AuthFailure>(std::string_view text) {
  return rawValue(kNames, text);
}

template <>
std::span<const AuthFailure> allCases<AuthFailure>() {
  return kAll;
}

}  // namespace zelvo
