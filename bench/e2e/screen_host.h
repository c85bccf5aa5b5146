#pragma once

#include <string>

namespace zelvo::bench {

// The host side of the end-to-end bench, run as a child process so that
// its CPU time and memory can be read from /proc on their own: a host
// server on 127.0.0.1 (any port) that trusts the devices in the given trust
// file, and a stream pipeline fed by real X capture of the display's first
// monitor and encoding with the real encoders, wired as the host controller
// wires them. Its first line on standard output is "<port> <fingerprint>";
// its log goes to `logPath`. Runs until SIGTERM or SIGINT; returns the exit
// status.
int runScreenHost(const std::string& xDisplay, const std::string& trustPath, const std::string& logPath);

}  // namespace zelvo::bench
