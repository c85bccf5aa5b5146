#include "tests/support/x11/xvfb_process.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace zelvo::testing {

XvfbProcess::XvfbProcess(std::vector<std::string> arguments, const std::filesystem::path& log) {
  Pipe number;
  if (!number.valid()) {
    return;
  }
  // The write end is handed to the server under its own number.
  ChildProcess::Options options;
  options.arguments = {"Xvfb", "-displayfd", std::to_string(number.writeEnd()), "-nolisten", "tcp", "-noreset"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.errorToOutput = true;
  options.log = log;
  options.inherit = {number.writeEnd()};
  process_ = std::make_unique<ChildProcess>(options);
  number.closeWrite();
  if (process_->pid() <= 0) {
    return;
  }

  // The server writes its display number once it accepts connections.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{number.readEnd(), POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) {
      continue;
    }
    char buffer[32];
    const ssize_t got = ::read(number.readEnd(), buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string::npos) {
      break;
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    kill();
    return;
  }
  display_ = ":" + text;
}

XvfbProcess::~XvfbProcess() = default;

void XvfbProcess::kill() {
  if (process_) {
    process_->kill();
  }
}

}  // namespace zelvo::testing
