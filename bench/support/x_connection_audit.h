#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace zelvo::bench {

// The connections an X server has taken, read from the client log of an
// XvfbProcess (its audit trail has "client N connected from local host (
// uid=U gid=G pid=P )" for each): those of one process since the last read.
class XConnectionAudit {
public:
  explicit XConnectionAudit(std::filesystem::path log) : log_(std::move(log)) {}

  // The connections `pid` opened since the last call (all so far at the
  // first).
  std::size_t openedSinceLast(pid_t pid) {
    std::ifstream in(log_);
    in.seekg(static_cast<std::streamoff>(read_));
    const std::string mark = " pid=" + std::to_string(pid) + " )";
    std::size_t opened = 0;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) {
        break;  // a line still being written: read again next time
      }
      read_ += line.size() + 1;
      if (line.find(" connected from ") != std::string::npos && line.ends_with(mark)) {
        ++opened;
      }
    }
    return opened;
  }

private:
  std::filesystem::path log_;
  std::size_t read_ = 0;
};

}  // namespace zelvo::bench
