/*
 * Keeps the list of paired devices in memory and, when given a location, mirrors it to a JSON
 * file. The constructor loads the file; one that cannot be used is moved aside or, failing that,
 * left alone and not written. A change edits the list under lock_, takes a copy with a version
 * number and passes both to commit() after releasing that lock. commit() saves under saveLock_ and
 * then calls the change callback.
 */
#include "core/link/trust_store.h"

#include "core/protocol/user_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/link/data_folder.h"
#include "core/link/device_name.h"
#include "core/link/fingerprint.h"
#include "core/protocol/diag.h"

namespace zelvo {
namespace {

std::string errnoText(int error) { return std::system_category().message(error); }

// With both ends given, std::equal compares the lengths too, so a shorter or longer key simply
// does not match.
bool sameKey(const TrustedDevice& device, std::span<const std::uint8_t> key) {
  return std::equal(device.publicKey.begin(), device.publicKey.end(), key.begin(), key.end());
}

enum class ReadOutcome { ok, missing, failed };

// Appends the file to `text`, which may hold a part of it when the outcome is failed; `failure` is
// set only then.
ReadOutcome readWholeFile(const std::filesystem::path& path, std::uintmax_t limit, std::string& text,
                          std::string& failure) {
  const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
  // O_NONBLOCK keeps a FIFO at this path from holding up the open; the test for a regular file
  // refuses it afterwards.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so there is no file to read either.
    if (errno == ENOENT || errno == ENOTDIR) {
      return ReadOutcome::missing;
    }
    failure = errnoText(errno);
    return ReadOutcome::failed;
  }
  struct stat info {};
  ReadOutcome outcome = ReadOutcome::ok;
  if (::fstat(fd, &info) != 0) {
    failure = errnoText(errno);
    outcome = ReadOutcome::failed;
  } else if (!S_ISREG(info.st_mode)) {
    failure = "not a regular file";
    outcome = ReadOutcome::failed;
  } else if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    failure = tooLarge;
    outcome = ReadOutcome::failed;
  } else {
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        failure = errnoText(errno);
        outcome = ReadOutcome::failed;
        break;
      }
      if (got == 0) {
        break;
      }
      // The file may have grown since it was measured.
      if (text.size() + static_cast<std::size_t>(got) > limit) {
        failure = tooLarge;
        outcome = ReadOutcome::failed;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return outcome;
}

// UTC to the second, in 16 characters without a colon or slash. Two files moved aside within one
// second get the same stamp, which moveAside() settles with a number.
std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Renames without replacing anything already at `to`.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, int& error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  error = errno;
  // These two say that the flag or the call is not supported; the rest, EEXIST among them, goes to
  // the caller.
  if (error != EINVAL && error != ENOSYS) {
    return false;
  }
  // A file system without the flag: link (which never replaces), then unlink.
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

// Moves a bad trust file out of the way; gives where to, or nothing.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path, std::string& failure) {
  const std::string base = path.string() + ".corrupt-" + utcStamp();
  // The first try has no number, the second ends in "-2", the last in "-100".
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::filesystem::path target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    int error = 0;
    if (renameNoReplace(path, target, error)) {
      return target;
    }
    // Only a taken name is worth another try.
    if (error != EEXIST) {
      failure = errnoText(error);
      return std::nullopt;
    }
  }
  failure = "too many earlier copies";
  return std::nullopt;
}

// Gives names from the file the same treatment as upsert() gives new ones.
void cleanNames(TrustStore::Devices& devices) {
  for (TrustedDevice& device : devices) {
    device.name = cleanDeviceName(device.name);
  }
}

}  // namespace

// Without a file location the list lives in memory only, and an empty clock is replaced by the
// system clock. load() takes no lock, as no other thread can hold the object yet.
TrustStore::TrustStore(std::optional<std::filesystem::path> fileLocation, Clock clock)
    : file_(std::move(fileLocation)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  load();
}

std::filesystem::path TrustStore::defaultFileLocation() { return zelvoDataFolder() / "trusted-devices.json"; }

void TrustStore::load() {
  if (!file_) {
    return;
  }
  std::string text;
  std::string failure;
  switch (readWholeFile(*file_, maxFileSize, text, failure)) {
    // An ordinary first start: the list stays empty and nothing is logged.
    case ReadOutcome::missing:
      return;
    case ReadOutcome::ok:
      if (std::optional<Devices> devices = decode(text)) {
        cleanNames(*devices);
        devices_ = std::move(*devices);
        return;
      }
      failure = "not a list of devices";
      break;
    case ReadOutcome::failed:
      break;
  }
  // The next save would replace the bad file, so it is moved out of the way first.
  std::string moveFailure;
  if (const std::optional<std::filesystem::path> movedTo = moveAside(*file_, moveFailure)) {
    Diag::log("trust file " + file_->string() + " could not be read (" + failure + "); moved to " + movedTo->string() +
              "; starting with no paired devices");
    return;
  }
  // From here on commit() logs instead of writing, which keeps the unreadable file as it is.
  fileRefused_ = true;
  Diag::log("trust file " + file_->string() + " could not be read (" + failure + ") nor moved aside (" + moveFailure +
            "); it is left as it is and changes are kept in memory only");
}

TrustStore::Devices TrustStore::all() const {
  std::lock_guard guard(lock_);
  return devices_;
}

std::optional<TrustedDevice> TrustStore::device(std::span<const std::uint8_t> publicKey) const {
  std::lock_guard guard(lock_);
  const auto found = std::find_if(devices_.begin(), devices_.end(),
                                  [&](const TrustedDevice& device) { return sameKey(device, publicKey); });
  if (found == devices_.end()) {
    return std::nullopt;
  }
  return *found;
}

void TrustStore::upsert(TrustedDevice device) {
  device.name = cleanDeviceName(device.name);
  Devices snapshot;
  std::uint64_t version = 0;
  {
    std::lock_guard guard(lock_);
    // Erasing before appending keeps one entry per key and puts the device changed last at the
    // end.
    std::erase_if(devices_, [&](const TrustedDevice& other) { return sameKey(other, device.publicKey); });
    devices_.push_back(std::move(device));
    // Copy and version are taken under the same lock, so a higher version means a newer list.
    snapshot = devices_;
    version = ++version_;
  }
  commit(snapshot, version);
}

void TrustStore::touch(std::span<const std::uint8_t> publicKey) {
  // The clock is the caller's function and runs before the lock is taken.
  const TrustedDevice::Date now = TrustedDevice::Date::fromTimePoint(clock_());
  Devices snapshot;
  std::uint64_t version = 0;
  {
    std::lock_guard guard(lock_);
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const TrustedDevice& device) { return sameKey(device, publicKey); });
    if (found == devices_.end()) {
      return;
    }
    // Copied first, because erase_if() removes the entry that `found` points to.
    TrustedDevice updated = *found;
    updated.lastSeen = now;
    std::erase_if(devices_, [&](const TrustedDevice& other) { return sameKey(other, publicKey); });
    devices_.push_back(std::move(updated));
    snapshot = devices_;
    version = ++version_;
  }
  commit(snapshot, version);
}

void TrustStore::remove(std::string_view id) {
  Devices snapshot;
  std::uint64_t version = 0;
  {
    std::lock_guard guard(lock_);
    // An id that matches nothing leaves the list as it was, yet it is still saved and reported.
    std::erase_if(devices_, [&](const TrustedDevice& device) { return device.id() == id; });
    snapshot = devices_;
    version = ++version_;
  }
  commit(snapshot, version);
}

// Replaces the earlier callback; an empty one ends the reports. A commit() that has already copied
// the old callback may still call it.
void TrustStore::setOnChange(ChangeCallback callback) {
  std::lock_guard guard(lock_);
  onChange_ = std::move(callback);
}

// Must be called without lock_, which it takes itself. If versions 5 and 6 arrive together and 6
// is saved first, savedVersion_ is 6 and the save of 5 is skipped, though its callback still runs.
void TrustStore::commit(const Devices& devices, std::uint64_t version) {
  if (file_) {
    // A lock of its own, so that readers, who need only lock_, do not wait for the disk.
    std::lock_guard saving(saveLock_);
    if (fileRefused_) {
      Diag::log("trust file " + file_->string() + " not written: it could not be read nor moved aside");
    } else if (version > savedVersion_) {
      // An older list whose save comes late is not written over a newer one.
      savedVersion_ = version;
      std::string failure;
      std::string text;
      try {
        text = encode(devices);
      } catch (const JsonError& error) {
        failure = error.what();
      }
      // What load() would take for a bad file is not written at all: the
      // stored list stays readable.
      if (failure.empty() && text.size() > maxFileSize) {
        failure = "the list would take " + std::to_string(text.size()) + " bytes, more than " +
                  std::to_string(maxFileSize) + " can be read back; the stored file stays";
      }
      // An encoding or size failure skips the write. The list in memory stands regardless, and the
      // next change tries to save it whole.
      if (!failure.empty() || !writeFile(text, failure)) {
        Diag::log("trust file " + file_->string() + " could not be saved: " + failure);
      }
    }
  }
  // Copied under the lock and called outside it, so the callback may use the store. It runs on the
  // changing thread, after a failed save too, and reports of simultaneous changes may arrive out
  // of order.
  ChangeCallback callback;
  {
    std::lock_guard guard(lock_);
    callback = onChange_;
  }
  if (callback) {
    callback(devices);
  }
}

bool TrustStore::writeFile(const std::string& text, std::string& failure) const {
  return writeFileAtomically(*file_, text, failure);
}

std::optional<TrustStore::Devices> TrustStore::decode(std::string_view text) {
  try {
    // A JsonError becomes an empty result, which load() treats as a bad file.
    return decodeJson<Devices>(text);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::string TrustStore::encode(const Devices& devices) { return encodeJson(devices); }

}  // namespace zelvo
