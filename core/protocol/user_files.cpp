/*
 * Finds the user's home folder and replaces files whole. A replacement makes the folder, writes a
 * temporary file beside the target, flushes and closes it, renames it over the target and then
 * syncs the folder. The first error is kept in a local, and apart from the close, the steps up to
 * the rename run only while it is zero.
 */
#include "core/protocol/user_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace zelvo {
namespace {

std::string errnoText(int error) { return std::system_category().message(error); }

}  // namespace

std::filesystem::path homeFolder() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no definite limit; 16384 bytes serve then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& failure) {
  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    // Only this last folder is made 0700, and one that exists keeps its mode. A failure to make
    // its ancestors, ignored above, surfaces here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      failure = errnoText(errno);
      return false;
    }
  }
  // For "/a/b.json" the template is "/a/.b.json.XXXXXX". Sharing the folder keeps the rename
  // within one file system, where it is atomic.
  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkostemp makes the file with mode 0600.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = errnoText(errno);
    return false;
  }
  int error = 0;
  std::string_view rest = text;
  while (!rest.empty() && error == 0) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno != EINTR) {
        error = errno;
      }
      continue;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Must precede the rename, or a crash could leave the new name on unwritten data.
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    // Uses the saved code, since unlink may have changed errno.
    failure = errnoText(error);
    return false;
  }
  // Make the rename itself durable.
  const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the new content is already in place, so a failure here is not reported.
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}

}  // namespace zelvo
