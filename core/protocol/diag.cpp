#include "core/protocol/diag.h"

#include <syslog.h>

#include <cstdint>
#include <mutex>
#include <utility>

namespace zelvo::Diag {

namespace {

// The application id without its last component.
constexpr const char* kSyslogIdent = "org.zelvo";

struct Logger {
  Logger() { openlog(kSyslogIdent, LOG_PID, LOG_USER); }
  std::mutex mutex;  // Guards sinks and keeps each stream line whole.
  Sinks sinks;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

// Length of the well-formed UTF-8 sequence at the start of text and its code
// point, or 0 when the first byte does not start one.
std::size_t decodeUTF8(std::string_view text, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// Characters that move the text to a new line or reorder what follows:
// C1 controls (U+0085 is a line break for some readers), the line and
// paragraph separators, and the bidirectional marks, embeddings, overrides
// and isolates.
bool isUnsafeCodePoint(std::uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool needsEscaping(std::string_view message) {
  for (const char c : message) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      return true;  // A control character or the start of a multi-byte sequence.
    }
  }
  return false;
}

std::string escaped(std::string_view message) {
  if (!needsEscaping(message)) {
    return std::string(message);
  }
  std::string out;
  out.reserve(message.size() + 16);
  std::size_t i = 0;
  while (i < message.size()) {
    const auto byte = static_cast<std::uint8_t>(message[i]);
    if (byte < 0x80) {
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7F) {
        out += "\\x";
        appendHex(out, byte, 2);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t length = decodeUTF8(message.substr(i), codePoint);
    if (length == 0) {
      out += "\\x";
      appendHex(out, byte, 2);
      ++i;
    } else if (isUnsafeCodePoint(codePoint)) {
      out += "\\u{";
      appendHex(out, codePoint, 4);
      out += '}';
      i += length;
    } else {
      out.append(message.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace

void log(std::string_view message) {
  Logger& state = logger();
  const std::string text = escaped(message);
  std::string line;
  line.reserve(text.size() + 9);
  line += "[Zelvo] ";
  line += text;
  line += '\n';

  std::lock_guard lock(state.mutex);
  if (setlogmask(0) & LOG_MASK(LOG_INFO)) {
    if (state.sinks.systemLog) {
      state.sinks.systemLog(text);
    } else {
      syslog(LOG_INFO, "%s", text.c_str());
    }
  }
  std::fwrite(line.data(), 1, line.size(), state.sinks.stream);
  std::fflush(state.sinks.stream);
}

Sinks replaceSinksForTesting(Sinks sinks) {
  Logger& state = logger();
  std::lock_guard lock(state.mutex);
  return std::exchange(state.sinks, std::move(sinks));
}

}  // namespace zelvo::Diag
