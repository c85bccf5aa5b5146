#include "app/host/settings/settings_store_json.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/protocol/diag.h"

namespace zelvo {
namespace {

std::string errnoText(int error) { return std::system_category().message(error); }

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// The file's text; nothing when it is missing, unreadable, not a regular
// file or too large.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      Diag::log("settings: cannot read " + path.string() + ": " + errnoText(errno));
    }
    return std::nullopt;
  }
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= SettingsStoreJson::maxFileSize) {
    text.emplace();
    char buffer[16384];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0 || text->size() + static_cast<std::size_t>(got) > SettingsStoreJson::maxFileSize) {
        text.reset();
        break;
      }
      if (got == 0) {
        break;
      }
      text->append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (!text) {
    Diag::log("settings: ignoring " + path.string() + ": not a readable settings file");
  }
  return text;
}

}  // namespace

SettingsStoreJson::SettingsStoreJson(std::filesystem::path file) : file_(std::move(file)) {
  const auto text = readSmallFile(file_);
  if (!text) {
    return;
  }
  boost::system::error_code error;
  const boost::json::value parsed = boost::json::parse(*text, error);
  if (error || !parsed.is_object()) {
    Diag::log("settings: " + file_.string() + " is damaged; starting from defaults");
    return;
  }
  values_ = parsed.get_object();
}

std::filesystem::path SettingsStoreJson::defaultFile() {
  // The XDG base directory rules ignore relative paths.
  std::filesystem::path config;
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
    config = value;
  } else {
    config = homeFolder() / ".config";
  }
  return config / "Zelvo" / "settings.json";
}

std::optional<bool> SettingsStoreJson::readBool(std::string_view key) const {
  const auto* value = values_.if_contains(key);
  if (value == nullptr || !value->is_bool()) {
    return std::nullopt;
  }
  return value->get_bool();
}

void SettingsStoreJson::writeBool(std::string_view key, bool value) {
  values_[key] = value;
  std::string failure;
  if (!save(failure)) {
    Diag::log("settings: cannot write " + file_.string() + ": " + failure);
  }
}

bool SettingsStoreJson::save(std::string& failure) const {
  const std::filesystem::path folder = file_.parent_path();
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      failure = errnoText(errno);
      return false;
    }
  }
  std::string temporary = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
  // mkostemp makes the file with mode 0600.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = errnoText(errno);
    return false;
  }
  const std::string text = boost::json::serialize(values_) + "\n";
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
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), file_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    failure = errnoText(error);
    return false;
  }
  // Make the rename itself durable.
  const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}

}  // namespace zelvo
