/*
 * Encodes bytes as base64 text and decodes it again, in the standard and the URL-safe form. The
 * standard pair does the bit work; the URL-safe pair only swaps two characters and handles padding
 * around it. Decoding looks characters up in a table computed at compile time from the same
 * alphabet that encoding uses, so the two directions agree.
 */
#include "core/protocol/base64.h"

#include <array>

namespace zelvo {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Outside the range 0 to 63, so it cannot be mistaken for a decoded character.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The exact length, counting a started group as a full one: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and so "TWFu".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  // The missing low bits are zero: "M" alone gives 19 and 16, so "TQ==".
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  // Padding: at most two "=", and only at the very end.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // The length is a non-zero multiple of four here, so the index is in range.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const std::size_t dataChars = text.size() - padding;

  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const std::uint8_t value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) {
      return std::nullopt;  // Includes "=" before the end.
    }
    accumulator = (accumulator << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      // Keeps just the bits not yet output, at most four. For "TQ==", 19 and 16 make 0x4D0: 0x4D
      // goes out and the last four bits are dropped.
      accumulator &= (1u << bits) - 1;
    }
  }
  return out;
}

std::string base64URLEncode(std::span<const std::uint8_t> bytes) {
  std::string text = base64Encode(bytes);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '+') {
      out += '-';
    } else if (c == '/') {
      out += '_';
    } else if (c != '=') {
      out += c;
    }
  }
  return out;
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
  std::string standard;
  standard.reserve(text.size() + 3);
  for (const char c : text) {
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // A length of 4n + 1 gets three "=", which base64Decode refuses. Text already fully padded gets
  // none.
  while (standard.size() % 4 != 0) {
    standard += '=';
  }
  return base64Decode(standard);
}

}  // namespace zelvo
