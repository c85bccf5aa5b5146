#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// The program's one diagnostic log. Callable from any thread.
namespace zelvo::Diag {

// Writes the message to the system log (syslog, LOG_INFO, when that level is
// enabled by setlogmask) and then the line "[Zelvo] <message>" to standard
// output, whole, and flushes. Control characters, invalid UTF-8 and
// bidirectional controls in the message are written as escapes (\n, \x1B,
// \u{202E}...), so peer text inside a message cannot start a new line or
// reorder one; other messages are written exactly as given. Never fails.
void log(std::string_view message);

// Where log() writes. Tests replace them to read back what was written.
struct Sinks {
  std::FILE* stream = stdout;
  // Receives the escaped message when the informational level is enabled.
  std::function<void(const std::string& message)> systemLog;
};

// Installs new sinks and returns the ones in place before; an empty
// systemLog means syslog. Not for use while other threads are logging.
Sinks replaceSinksForTesting(Sinks sinks);

}  // namespace zelvo::Diag
