#include "core/link/auth_failure.h"

#include <array>
#include <utility>

namespace zelvo {

namespace {

constexpr std::array<std::pair<AuthFailure, std::string_view>, 7> kNames{{
    {AuthFailure::unknownDevice, "unknownDevice"},
    {AuthFailure::invitationInvalid, "invitationInvalid"},
    {AuthFailure::invitationExpired, "invitationExpired"},
    {AuthFailure::invitationUsed, "invitationUsed"},
    {AuthFailure::pairingDeclined, "pairingDeclined"},
    {AuthFailure::busy, "busy"},
    {AuthFailure::badSignature, "badSignature"},
}};

constexpr std::array<AuthFailure, 7> kAll{
    AuthFailure::unknownDevice,   AuthFailure::invitationInvalid, AuthFailure::invitationExpired,
    AuthFailure::invitationUsed,  AuthFailure::pairingDeclined,   AuthFailure::busy,
    AuthFailure::badSignature,
};

}  // namespace

std::string_view toString(AuthFailure value) {
  for (const auto& [entry, name] : kNames) {
    if (entry == value) {
      return name;
    }
  }
  return {};
}

template <>
std::optional<AuthFailure> fromString<AuthFailure>(std::string_view text) {
  for (const auto& [entry, name] : kNames) {
    if (name == text) {
      return entry;
    }
  }
  return std::nullopt;
}

template <>
std::span<const AuthFailure> allCases<AuthFailure>() {
  return kAll;
}

}  // namespace zelvo
