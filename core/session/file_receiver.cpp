#include "core/session/file_receiver.h"

#include "core/session/grapheme_text.h"

#include <unicode/utf8.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace zelvo {
namespace {

constexpr std::string_view savePrefix = "Couldn't save on the computer: ";
constexpr std::string_view tooLarge = "That file is too large.";
constexpr std::string_view noSpace = "Not enough space on the computer for this file.";
constexpr std::string_view tooManyAtOnce = "The computer receives at most eight files at once.";
static_assert(FileReceiver::maxTransfers == 8, "the text above names the number");

std::string describe(int error) { return std::string(savePrefix) + std::generic_category().message(error); }

// Control characters (C0, DEL, C1) and the bidirectional controls that
// could reorder how a name is shown.
bool isUnwanted(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text without unwanted characters; malformed UTF-8 becomes U+FFFD.
std::string withoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (!isUnwanted(c)) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: "$HOME/…" or an absolute path.
std::optional<std::filesystem::path> configuredDownloadFolder(const std::string& home) {
  std::filesystem::path config;
  if (const char* configHome = std::getenv("XDG_CONFIG_HOME"); configHome != nullptr && configHome[0] == '/') {
    config = configHome;
  } else {
    config = std::filesystem::path(home) / ".config";
  }
  std::ifstream file(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(file, line)) {
    if (!line.starts_with(key)) {
      continue;
    }
    const std::size_t close = line.find('"', key.size());
    if (close == std::string::npos) {
      return std::nullopt;
    }
    std::string value = line.substr(key.size(), close - key.size());
    if (value.starts_with("$HOME")) {
      value = home + value.substr(5);
    }
    if (value.empty() || value[0] != '/' || value == home || value == home + "/") {
      // The home folder itself means the user turned the folder off.
      return std::nullopt;
    }
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

// 0 when nothing, not even a dangling symbolic link, is at the path; EEXIST
// when something is; any other errno when that cannot be told.
int occupancy(const std::filesystem::path& path) {
  struct stat info {};
  if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  return errno == ENOENT ? 0 : errno;
}

// Moves without ever replacing what is at the destination.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // A file system without RENAME_NOREPLACE: a hard link fails the same way
  // when the name is taken.
  if (link(from.c_str(), to.c_str()) != 0) {
    return errno;
  }
  unlink(from.c_str());
  return 0;
}

}  // namespace

FileReceiver::FileHandle& FileReceiver::FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileReceiver::FileHandle::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileReceiver::FileReceiver(std::filesystem::path folder, FreeSpaceQuery freeSpace)
    : folder_(std::move(folder)), freeSpace_(std::move(freeSpace)) {}

FileReceiver::~FileReceiver() { cancelAll(); }

std::filesystem::path FileReceiver::downloadsFolder() {
  const std::string home = homeFolder();
  const auto configured = configuredDownloadFolder(home);
  return configured.value_or(std::filesystem::path(home) / "Downloads") / "Zelvo";
}

std::optional<std::uint64_t> FileReceiver::volumeFreeSpace(const std::filesystem::path& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string FileReceiver::safeName(std::string_view requested) {
  std::string name = withoutControls(requested);
  while (!name.empty() && name.back() == '/') {
    name.pop_back();
  }
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  for (char& c : name) {
    if (c == ':') {
      c = '-';
    }
  }
  name.erase(0, name.find_first_not_of('.'));
  std::string_view kept = GraphemeText::prefix(name, maxNameCharacters);
  kept = GraphemeText::prefixWithinBytes(kept, maxNameBytes);
  if (kept.empty()) {
    return "File";
  }
  return std::string(kept);
}

std::string FileReceiver::partName(const Uuid& id) {
  std::string part(".");
  part += id.toString();
  part += ".zelvo-part";
  return part;
}

void FileReceiver::start(const Uuid& id, std::string_view name, std::int64_t size) {
  // A negative size read as unsigned is enormous, so it is refused too.
  if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(maxSize)) {
    sendDone(id, std::nullopt, std::string(tooLarge));
    return;
  }
  if (freeSpace_) {
    if (const auto available = freeSpace_(folder_.parent_path())) {
      const auto capacity = static_cast<std::int64_t>(std::min<std::uint64_t>(*available, INT64_MAX));
      if (capacity - size <= freeSpaceReserve - 1) {
        sendDone(id, std::nullopt, std::string(noSpace));
        return;
      }
    }
  }
  // A restart of a transfer in progress takes its own place.
  if (files_.size() - files_.count(id) >= maxTransfers) {
    sendDone(id, std::nullopt, std::string(tooManyAtOnce));
    return;
  }
  std::error_code made;
  std::filesystem::create_directories(folder_, made);
  if (made) {
    sendDone(id, std::nullopt, describe(made.value()));
    return;
  }
  // The same identifier again: the earlier transfer's file is closed; its part
  // file is the one about to be replaced.
  files_.erase(id);

  // Whatever sits at the part's name (a stale part, a planted link) is removed,
  // never followed, and the new part is created afresh.
  const std::filesystem::path part = folder_ / partName(id);
  unlink(part.c_str());
  FileHandle handle(open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (handle.get() < 0) {
    sendDone(id, std::nullopt, describe(errno));
    return;
  }
  files_.insert_or_assign(id, Incoming{safeName(name), part, std::move(handle), size, 0, 0});
  if (size == 0) {
    finish(id);
  }
}

void FileReceiver::chunk(const FileChunk& chunk) {
  const auto found = files_.find(chunk.id);
  if (found == files_.end()) {
    return;
  }
  Incoming& incoming = found->second;
  const std::uint64_t length = chunk.data.size();
  const auto declared = static_cast<std::uint64_t>(incoming.size);
  if (chunk.offset > declared || length > declared - chunk.offset) {
    return;
  }
  std::size_t written = 0;
  while (written < length) {
    const ssize_t result = pwrite(incoming.handle.get(), chunk.data.data() + written, length - written,
                                  static_cast<off_t>(chunk.offset + written));
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      const int error = result < 0 ? errno : EIO;
      abandon(chunk.id, describe(error));
      return;
    }
    written += static_cast<std::size_t>(result);
  }
  incoming.received += static_cast<std::int64_t>(length);
  const bool complete = incoming.received >= incoming.size;
  if (complete || incoming.received - incoming.reported >= progressStep) {
    incoming.reported = incoming.received;
    // `send` may reach back into the receiver; `incoming` is not used after it.
    sendMessage(ControlMessage::FileProgress{chunk.id, incoming.received});
  }
  if (complete) {
    finish(chunk.id);
  }
}

void FileReceiver::cancel(const Uuid& id) { abandon(id, std::nullopt); }

void FileReceiver::cancelAll() {
  while (!files_.empty()) {
    abandon(files_.begin()->first, std::nullopt);
  }
}

void FileReceiver::finish(const Uuid& id) {
  auto node = files_.extract(id);
  if (node.empty()) {
    return;
  }
  Incoming& incoming = node.mapped();
  incoming.handle.close();
  int error = 0;
  const auto saved = moveToFreeName(incoming, error);
  if (!saved) {
    unlink(incoming.part.c_str());
    sendDone(id, std::nullopt, describe(error));
    return;
  }
  // The owner hears of it before the client does, so that whatever it
  // shows of the file is there by the time the client is told.
  if (auto callback = onSaved) {
    callback(*saved);
  }
  sendDone(id, saved->filename().string(), std::nullopt);
}

std::optional<std::filesystem::path> FileReceiver::moveToFreeName(const Incoming& incoming, int& error) {
  const std::string& name = incoming.name;
  error = moveTo(incoming, name);
  if (error == 0) {
    return folder_ / name;
  }
  if (error != EEXIST) {
    return std::nullopt;
  }

  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  const std::string_view base = hasExtension ? std::string_view(name).substr(0, dot) : std::string_view(name);
  const std::string_view extension = hasExtension ? std::string_view(name).substr(dot + 1) : std::string_view();
  const auto remembered = nextNumber_.find(name);
  const std::uint64_t first = remembered == nextNumber_.end() ? 2 : remembered->second;
  for (std::uint64_t n = first; n < first + maxNameAttempts; ++n) {
    std::string suffix(" ");
    suffix += std::to_string(n);
    std::string_view stem = base;
    if (hasExtension && suffix.size() + 1 + extension.size() < maxNameBytes) {
      suffix += '.';
      suffix += extension;
    } else {
      // An extension too long to keep beside the number stays in the stem.
      stem = name;
    }
    const std::string candidate =
        std::string(GraphemeText::prefixWithinBytes(stem, maxNameBytes - suffix.size())) + suffix;
    error = moveTo(incoming, candidate);
    if (error == 0) {
      rememberNextNumber(name, n + 1);
      return folder_ / candidate;
    }
    if (error != EEXIST) {
      return std::nullopt;
    }
  }
  // The next file of this name goes on from here.
  rememberNextNumber(name, first + maxNameAttempts);
  return std::nullopt;
}

int FileReceiver::moveTo(const Incoming& incoming, const std::string& candidate) {
  const std::filesystem::path destination = folder_ / candidate;
  const int occupied = occupancy(destination);
  return occupied != 0 ? occupied : moveWithoutReplacing(incoming.part, destination);
}

void FileReceiver::rememberNextNumber(const std::string& name, std::uint64_t next) {
  if (nextNumber_.size() >= maxRememberedNames && !nextNumber_.contains(name)) {
    nextNumber_.clear();
  }
  nextNumber_.insert_or_assign(name, next);
}

void FileReceiver::abandon(const Uuid& id, std::optional<std::string> message) {
  auto node = files_.extract(id);
  if (node.empty()) {
    return;
  }
  node.mapped().handle.close();
  unlink(node.mapped().part.c_str());
  if (message) {
    sendDone(id, std::nullopt, std::move(message));
  }
}

void FileReceiver::sendDone(const Uuid& id, std::optional<std::string> savedAs, std::optional<std::string> error) {
  sendMessage(ControlMessage::FileDone{id, std::move(savedAs), std::move(error)});
}

void FileReceiver::sendMessage(ControlMessage message) {
  if (auto callback = send) {
    callback(std::move(message));
  }
}

}  // namespace zelvo
