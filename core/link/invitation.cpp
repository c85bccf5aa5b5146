/*
 * Turns an invitation into pairing text and back, and decides when one has expired. Writing goes
 * from JSON through base64url to a prefixed code, which the URL then wraps. Reading runs the other
 * way: `parse` trims the text, takes the code out of a "zelvo:" URL if it was given one, strips
 * the prefix, decodes base64url and JSON, and only then judges the fields. The JSON coders signal
 * bad input by throwing JsonError, which `parse` turns into a ParseError value. No state is kept
 * between calls.
 */
#include "core/link/invitation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <boost/json/value.hpp>

#include <cmath>
#include <optional>

#include "core/protocol/base64.h"

namespace zelvo {
namespace {

// White space and line breaks: the space separators of Unicode, tab, and the
// line and paragraph breaks.
bool isWhiteSpaceOrLineBreak(UChar32 c) {
  // Unicode files these under control characters or line and paragraph separators, so the category
  // test below would miss them.
  if (c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
    return true;
  }
  // The U8 macros give a negative code point for ill-formed UTF-8; such a byte counts as text and
  // stops the trimming.
  return c >= 0 && u_charType(c) == U_SPACE_SEPARATOR;
}

// Returns a view into the caller's text, not a copy, so it is valid only as long as that text.
// Text of nothing but white space gives an empty view.
std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The ICU macros index with int32_t, so the length is capped before it is narrowed.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t start = 0;
  while (start < length) {
    // U8_NEXT moves the index it is given. Reading through a copy leaves `start` in front of the
    // first character that must stay.
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!isWhiteSpaceOrLineBreak(c)) {
      break;
    }
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    // `start` is the lower bound, so stepping back never enters the part already trimmed.
    U8_PREV(bytes, start, previous, c);
    if (!isWhiteSpaceOrLineBreak(c)) {
      break;
    }
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool isUrlCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Text made only of URL characters with well-formed percent escapes.
bool isUrlText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isUrlCharacter(text[i])) {
      return false;
    }
    // Both digits must lie inside the text: in "%4" the index 0 + 2 equals the size 2 and fails,
    // while "%41" has size 3 and passes.
    if (text[i] == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)) {
      return false;
    }
  }
  return true;
}

// "%2E" becomes 2 * 16 + 14 = 46, a full stop. A '+' stays a plus sign, and a percent sign without
// two hex digits is copied as it is.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      // Skips the two digits so that the result is not decoded again: "%2541" gives "%41", not
      // "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The scheme of URL text ("zelvo" of "zelvo://..."), or nothing.
std::optional<std::string_view> schemeOf(std::string_view text) {
  const std::size_t colon = text.find(':');
  // An empty scheme has to be turned away here, because `front()` below needs at least one
  // character.
  if (colon == 0 || colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view scheme = text.substr(0, colon);
  const char first = scheme.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    return std::nullopt;
  }
  for (const char c : scheme) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return scheme;
}

// The value of the first query item named "code" of a "zelvo:" URL; the
// host and path are not looked at. Nothing when there is no such item or it
// has no value.
std::optional<std::string> codeItem(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = url.substr(question + 1);
  // Drops the fragment. Without a '#', `find` gives npos and the whole query is kept.
  query = query.substr(0, query.find('#'));
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    // The name is decoded before the comparison, so "c%6Fde" matches too (6 * 16 + 15 = 111, 'o').
    if (percentDecode(item.substr(0, equals)) == "code") {
      // The first "code" item decides: "?code&code=x" gives nothing, while "?code=" gives an empty
      // string.
      if (equals == std::string_view::npos) {
        return std::nullopt;
      }
      return percentDecode(item.substr(equals + 1));
    }
    if (amp == std::string_view::npos) {
      return std::nullopt;
    }
    query.remove_prefix(amp + 1);
  }
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A date read as seconds since 1970. The issuer may write it with a fraction;
// it is kept in whole seconds, rounded down, so that an invitation never
// lasts longer than its issuer meant.
struct WholeSecondsSince1970 {
  std::int64_t value = 0;
};

}  // namespace

template <>
struct JsonCoder<WholeSecondsSince1970> {
  static WholeSecondsSince1970 read(const JsonReader& reader) {
    // Integers are taken exactly, also beyond what a double holds.
    if (reader.value().is_int64()) {
      return {reader.value().get_int64()};
    }
    // `floor` rather than a plain cast, which would round towards zero: -1.5 must become -2, not
    // -1.
    const double seconds = std::floor(reader.readDouble());
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Written as a negated range so that NaN fails as well. The upper bound is exclusive because
    // 2^63 itself does not fit in an int64_t, while -2^63 does.
    if (!(seconds >= -limit && seconds < limit)) {
      throw JsonError(JsonError::Kind::dataCorrupted, "The date is out of range.");
    }
    return {static_cast<std::int64_t>(seconds)};
  }
};

// If encoding throws, the caller gets the bare prefix instead of an exception.
std::string Invitation::code() const {
  try {
    return std::string(kCodePrefix) + base64URLEncode(bytesFrom(encodeJson(*this)));
  } catch (const JsonError&) {
    return std::string(kCodePrefix);
  }
}

// The code goes in without percent escapes: the prefix and base64url use only letters, digits,
// '.', '-' and '_'.
std::string Invitation::url() const { return std::string(kUrlPrefix) + code(); }

bool isExpired(std::int64_t expiresAt, std::chrono::system_clock::time_point now) {
  // expiresAt <= now, with `now` rounded down to whole seconds: the same
  // test for a whole expiresAt, and no overflow for far dates.
  return expiresAt <= std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

Invitation::ParseResult Invitation::parse(std::string_view text, std::chrono::system_clock::time_point now) {
  const std::string_view trimmed = trim(text);
  // Starts as the whole text, so a "zelvo:" URL without a usable "code" item stays in place and
  // fails the prefix check below.
  std::string candidate(trimmed);
  if (isUrlText(trimmed)) {
    if (const std::optional<std::string_view> scheme = schemeOf(trimmed); scheme && *scheme == "zelvo") {
      if (std::optional<std::string> item = codeItem(trimmed)) {
        candidate = std::move(*item);
      }
    }
  }

  // The length is that of the unwrapped, decoded code, so a URL around it may be longer. The
  // prefix must be confirmed before it is cut off.
  if (!candidate.starts_with(kCodePrefix) || candidate.size() > kMaxCodeLength) {
    return ParseError::malformed;
  }
  const std::optional<Bytes> json = base64URLDecode(std::string_view(candidate).substr(kCodePrefix.size()));
  if (!json) {
    return ParseError::malformed;
  }
  Invitation invitation;
  try {
    invitation = decodeJson<Invitation>(asText(*json));
  } catch (const JsonError&) {
    return ParseError::malformed;
  }
  // The coder has already run, so another version is reported as unsupported only if its JSON
  // still has all seven keys in readable form.
  if (invitation.v != 1) {
    return ParseError::unsupportedVersion;
  }
  if (invitation.secret.size() != 32 || invitation.id.empty() || invitation.routes.empty()) {
    return ParseError::malformed;
  }
  // Checked last, so that a damaged invitation is called malformed even when its date has passed
  // too.
  if (isExpired(invitation.expiresAt, now)) {
    return ParseError::expired;
  }
  return invitation;
}

std::string_view toString(Invitation::ParseError error) {
  switch (error) {
    case Invitation::ParseError::malformed:
      return "malformed";
    case Invitation::ParseError::unsupportedVersion:
      return "unsupportedVersion";
    case Invitation::ParseError::expired:
      return "expired";
  }
  return "malformed";
}

Invitation JsonCoder<Invitation>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  return Invitation{
      .v = object.required<std::int64_t>("v"),
      .id = object.required<std::string>("id"),
      .secret = object.required<Bytes>("secret"),
      .hostName = object.required<std::string>("hostName"),
      .hostFingerprint = object.required<std::string>("hostFingerprint"),
      .routes = object.required<std::vector<Route>>("routes"),
      .expiresAt = object.required<WholeSecondsSince1970>("expiresAt").value,
  };
}

// The keys must match those in `read`, which requires every one of them.
void JsonCoder<Invitation>::write(JsonWriter& writer, const Invitation& invitation) {
  writer.object([&] {
    writer.field("v", invitation.v);
    writer.field("id", invitation.id);
    writer.field("secret", invitation.secret);
    writer.field("hostName", invitation.hostName);
    writer.field("hostFingerprint", invitation.hostFingerprint);
    writer.field("routes", invitation.routes);
    writer.field("expiresAt", invitation.expiresAt);
  });
}

}  // namespace zelvo
