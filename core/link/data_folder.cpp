#include "core/link/data_folder.h"

#include <cstdlib>

#include "core/protocol/user_files.h"

namespace zelvo {

std::filesystem::path zelvoDataFolder() {
  // The XDG base directory rules ignore relative paths.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "Zelvo";
  }
  return homeFolder() / ".local" / "share" / "Zelvo";
}

}  // namespace zelvo
