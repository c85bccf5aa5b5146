#include "app/host/settings/settings_store_json.h"

#include <fcntl.h>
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
#include "core/protocol/user_files.h"

namespace zelvo {
namespace {

std::string errnoText(int error) { return std::system_category().message(error); }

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
  return writeFileAtomically(file_, boost::json::serialize(values_) + "\n", failure);
}

}  // namespace zelvo
