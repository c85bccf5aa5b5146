/*
 * Keeps a secret as base64 text in one file, reached through an opened folder. Reading, writing
 * and removing check the file name, open the folder, verify its owner and tighten its mode, and
 * then name the file relative to that descriptor, so a folder swapped at the path midway does not
 * redirect them. A write fills a fresh temporary file, syncs it and renames it over the old one.
 * Failures come back as a status with a text, not as an exception of this code.
 */
#include "core/link/secret_store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/link/crypto/random.h"
#include "core/link/crypto/wiped_text.h"
#include "core/protocol/base64.h"

namespace zelvo {
namespace {

// The seed is 32 bytes; anything much larger is not ours.
constexpr off_t kMaxFileSize = 4096;

// Owns one file descriptor, with -1 for none. A move leaves the source at -1, so the descriptor is
// closed once.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // close() reports the last write errors on some file systems.
  int close() { return ::close(std::exchange(fd_, -1)); }

private:
  int fd_ = -1;
};

std::string errnoText(int error) { return std::system_category().message(error); }

std::string describeOpenError(const std::filesystem::path& path, int error) {
  if (error == ELOOP) {
    return path.string() + " is a symbolic link";
  }
  if (error == ENOTDIR) {
    return path.string() + " is not a folder";
  }
  return path.string() + ": " + errnoText(error);
}

// The name is used relative to the folder, which a slash or ".." would leave; a NUL byte would cut
// the name short in c_str().
bool isOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Checks that the opened folder belongs to this user and closes it to others.
std::string checkFolder(int fd, const std::filesystem::path& path) {
  // Looks at the descriptor and not the path, so the folder checked is the folder used.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return path.string() + ": " + errnoText(errno);
  }
  if (info.st_uid != ::geteuid()) {
    return path.string() + " belongs to another user";
  }
  // 077 covers the bits of group and others: 0755 & 077 is 055, so the mode becomes 0700; 0700 &
  // 077 is 0 and nothing changes.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    return path.string() + ": cannot restrict access: " + errnoText(errno);
  }
  return {};
}

// A folder that opened but failed its check has both a descriptor and an error, so callers go by
// `error` and not by `fd`.
struct OpenedFolder {
  Fd fd;
  std::string error;  // empty when open
  bool missing = false;
};

OpenedFolder openFolder(const std::filesystem::path& path, bool create) {
  OpenedFolder out;
  if (create) {
    std::error_code ignored;
    // An error can be ignored here: with a parent missing, mkdir() fails as well and gives the
    // text.
    std::filesystem::create_directories(path.parent_path(), ignored);
    // EEXIST is accepted for whatever lies at the path; O_DIRECTORY in the open below refuses
    // anything but a folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      out.error = path.string() + ": " + errnoText(errno);
      return out;
    }
  }
  out.fd = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out.fd) {
    // errno is still that of open(), as moving an Fd of -1 closes nothing.
    out.missing = errno == ENOENT;
    // Set for a missing folder too, so read() and remove() test `missing` before `error`.
    out.error = describeOpenError(path, errno);
    return out;
  }
  out.error = checkFolder(out.fd.get(), path);
  return out;
}

std::string_view trimTrailingSpace(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// write() may take fewer bytes than asked, so the loop drops what was taken and goes on. On false,
// errno holds the cause.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Six random bytes become twelve hex digits: 0x3f gives "3f", from 0x3f >> 4 = 3 and 0x3f & 15 =
// 15.
std::string temporaryName(const std::string& fileName) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "." + fileName + ".tmp-";
  for (const std::uint8_t byte : randomArray<6>()) {
    name.push_back(kDigits[byte >> 4]);
    name.push_back(kDigits[byte & 15]);
  }
  return name;
}

}  // namespace

SecretStoreFile::SecretStoreFile(std::filesystem::path folder, std::string fileName)
    : folder_(std::move(folder)), fileName_(std::move(fileName)) {}

std::string SecretStoreFile::describe() const { return (folder_ / fileName_).string(); }

SecretStore::ReadResult SecretStoreFile::read() {
  if (!isOneComponent(fileName_)) {
    return {Status::failed, {}, "not a file name: " + fileName_};
  }
  OpenedFolder folder = openFolder(folder_, false);
  if (folder.missing) {
    return {Status::notFound, {}, folder_.string() + " does not exist"};
  }
  if (!folder.error.empty()) {
    return {Status::failed, {}, folder.error};
  }
  const std::filesystem::path path = folder_ / fileName_;
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the S_ISREG test below then
  // refuses it.
  Fd file(::openat(folder.fd.get(), fileName_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    // Saved at once, since building the texts below may change errno.
    const int error = errno;
    if (error == ENOENT) {
      return {Status::notFound, {}, path.string() + " does not exist"};
    }
    return {Status::failed, {}, describeOpenError(path, error)};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return {Status::failed, {}, path.string() + ": " + errnoText(errno)};
  }
  if (!S_ISREG(info.st_mode)) {
    return {Status::failed, {}, path.string() + " is not a regular file"};
  }
  if (info.st_uid != ::geteuid()) {
    return {Status::failed, {}, path.string() + " belongs to another user"};
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) {
    return {Status::failed, {}, path.string() + ": cannot restrict access: " + errnoText(errno)};
  }
  if (info.st_size > kMaxFileSize) {
    return {Status::invalid, {}, path.string() + " is too large to hold a key"};
  }
  WipedText content;
  // One byte over the limit: a file of 4096 bytes fits, and one that has grown past that since
  // fstat() fills the extra byte and is refused. The full size is allocated up front, so no growth
  // leaves a copy of the secret behind.
  content.text.resize(static_cast<std::size_t>(kMaxFileSize) + 1);
  std::size_t filled = 0;
  while (filled < content.text.size()) {
    const ssize_t got = ::read(file.get(), content.text.data() + filled, content.text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {Status::failed, {}, path.string() + ": " + errnoText(errno)};
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled > static_cast<std::size_t>(kMaxFileSize)) {
    return {Status::invalid, {}, path.string() + " is too large to hold a key"};
  }
  // Only the first `filled` characters came from the file. The line break that write() adds is cut
  // off before decoding.
  std::optional<Bytes> value = base64Decode(trimTrailingSpace(std::string_view(content.text).substr(0, filled)));
  if (!value) {
    return {Status::invalid, {}, path.string() + " does not hold base64 text"};
  }
  return {Status::ok, std::move(*value), {}};
}

SecretStore::Result SecretStoreFile::write(std::span<const std::uint8_t> secret) {
  if (!isOneComponent(fileName_)) {
    return {Status::failed, "not a file name: " + fileName_};
  }
  // What read() would refuse as too large is not written at all, and the
  // stored secret stays: base64 text of four characters per three bytes,
  // then a line break.
  if ((secret.size() + 2) / 3 * 4 + 1 > static_cast<std::size_t>(kMaxFileSize)) {
    // A secret of 32 bytes needs 34 / 3 * 4 + 1 = 45 characters; the largest that passes has 3069
    // bytes and needs 4093.
    return {Status::failed, (folder_ / fileName_).string() + ": the secret is too large to keep"};
  }
  OpenedFolder folder = openFolder(folder_, true);
  if (!folder.error.empty()) {
    return {Status::failed, folder.error};
  }
  const std::filesystem::path path = folder_ / fileName_;
  std::string temporary;
  Fd file;
  // O_EXCL refuses a name that exists, so a clash gets a new random name, up to eight tries in
  // all; another error ends the loop.
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    temporary = temporaryName(fileName_);
    file = Fd(::openat(folder.fd.get(), temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!file && errno != EEXIST) {
      break;
    }
  }
  if (!file) {
    return {Status::failed, (folder_ / temporary).string() + ": " + errnoText(errno)};
  }
  WipedText text;
  text.text = base64Encode(secret);
  int error = 0;
  // The line break is written on its own: appending it would move the text
  // to a larger buffer and free the old one unwiped.
  if (!writeAll(file.get(), text.text) || !writeAll(file.get(), "\n") || ::fsync(file.get()) != 0) {
    error = errno;
  }
  // Closed after a failed write too, but the earlier error is the one kept.
  if (file.close() != 0 && error == 0) {
    error = errno;
  }
  // Renamed only once the content is synced and closed, so the final name does not come to stand
  // for a half-written file.
  if (error == 0 && ::renameat(folder.fd.get(), temporary.c_str(), folder.fd.get(), fileName_.c_str()) != 0) {
    error = errno;
  }
  // The old secret is still under its name here; only the temporary file is dropped.
  if (error != 0) {
    ::unlinkat(folder.fd.get(), temporary.c_str(), 0);
    return {Status::failed, path.string() + ": " + errnoText(error)};
  }
  // Make the rename itself durable.
  ::fsync(folder.fd.get());
  return {Status::ok, {}};
}

SecretStore::Result SecretStoreFile::remove() {
  if (!isOneComponent(fileName_)) {
    return {Status::failed, "not a file name: " + fileName_};
  }
  OpenedFolder folder = openFolder(folder_, false);
  // The folder is opened without creating it, and a missing one counts as nothing stored.
  if (folder.missing) {
    return {Status::notFound, {}};
  }
  if (!folder.error.empty()) {
    return {Status::failed, folder.error};
  }
  // unlinkat() does not follow a symbolic link: a link under this name is itself removed.
  if (::unlinkat(folder.fd.get(), fileName_.c_str(), 0) != 0) {
    if (errno == ENOENT) {
      return {Status::notFound, {}};
    }
    return {Status::failed, (folder_ / fileName_).string() + ": " + errnoText(errno)};
  }
  ::fsync(folder.fd.get());
  return {Status::ok, {}};
}

}  // namespace zelvo
