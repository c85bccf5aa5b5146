#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/protocol/diag.h"

namespace zelvo::fuzz {

// A folder of the process's own, in memory where the system has a memory
// file system (a flushed write then costs no disk), emptied before each
// input and removed at exit. Targets that need files keep one for the whole
// run, since making a folder per input costs more than most inputs do.
class ScratchFolder {
public:
  ScratchFolder() {
    std::error_code ignored;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "zelvo-fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // Removes everything inside, leaving the folder itself.
  void clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

private:
  std::filesystem::path path_;
};

// A scratch folder, with the log sent nowhere: what files a target writes and
// what it logs are not what it checks. One for the whole run.
struct QuietScratch {
  QuietScratch() {
    Diag::replaceSinksForTesting(Diag::Sinks{devNull, [](const std::string&) {}});
  }
  std::FILE* devNull = std::fopen("/dev/null", "w");
  ScratchFolder scratch;
};

inline const QuietScratch& quietScratch() {
  static const QuietScratch instance;
  return instance;
}

}  // namespace zelvo::fuzz
