#pragma once

#include "core/protocol/control_message.h"
#include "core/protocol/file_chunk.h"
#include "core/protocol/uuid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zelvo {

// Writes the files that the client sends into one folder: each transfer grows
// in a hidden part file and is moved to a free, sanitized name when its last
// byte has arrived. Progress and outcomes go back to the client through
// `send`. Used on one thread at a time (the controller's is "zelvo.files",
// through FileReceiverQueue); `send` and `onSaved` are called synchronously
// there.
class FileReceiver {
public:
  // Bytes available to an unprivileged user on the volume holding a path;
  // nothing when that cannot be told.
  using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

  static constexpr std::int64_t maxSize = 4'294'967'296;  // 4 GiB
  static constexpr std::int64_t freeSpaceReserve = 1'000'000'000;
  static constexpr std::int64_t progressStep = 2'097'152;
  // Transfers open at once: each holds a descriptor, and a client may not
  // take so many that the listener or the next session finds none.
  static constexpr std::size_t maxTransfers = 8;
  // The longest name, in bytes, a file system takes (suffix included).
  static constexpr std::size_t maxNameBytes = 255;
  static constexpr std::size_t maxNameCharacters = 200;
  // Numbered candidates tried for one file before the move gives up.
  static constexpr std::uint64_t maxNameAttempts = 10'000;
  // Names whose next number is remembered; past that the memory starts
  // afresh (it only says where to start looking).
  static constexpr std::size_t maxRememberedNames = 4096;

  explicit FileReceiver(std::filesystem::path folder, FreeSpaceQuery freeSpace = volumeFreeSpace);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  std::function<void(ControlMessage)> send;
  std::function<void(const std::filesystem::path& saved)> onSaved;

  // The user's download folder plus "Zelvo".
  static std::filesystem::path downloadsFolder();
  // statvfs of the path: free blocks for unprivileged users times their size.
  static std::optional<std::uint64_t> volumeFreeSpace(const std::filesystem::path& path);

  void start(const Uuid& id, std::string_view name, std::int64_t size);
  void chunk(const FileChunk& chunk);
  // Abandons one transfer, or all of them, silently.
  void cancel(const Uuid& id);
  void cancelAll();

  // The requested name reduced to one safe file name component.
  static std::string safeName(std::string_view requested);
  // "." + the upper-case identifier + ".zelvo-part".
  static std::string partName(const Uuid& id);

  const std::filesystem::path& folder() const { return folder_; }
  std::size_t transferCount() const { return files_.size(); }

private:
  // An open file descriptor, closed when the handle goes.
  class FileHandle {
  public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle() { close(); }
    int get() const { return fd_; }
    void close();

  private:
    int fd_;
  };

  struct Incoming {
    std::string name;  // sanitized
    std::filesystem::path part;
    FileHandle handle;
    std::int64_t size = 0;
    std::int64_t received = 0;
    std::int64_t reported = 0;
  };

  void finish(const Uuid& id);
  void abandon(const Uuid& id, std::optional<std::string> message);
  // Moves the part file to a free name: the name itself, else the first
  // free numbered one from where the last search for that name ended; the
  // saved path, or errno.
  std::optional<std::filesystem::path> moveToFreeName(const Incoming& incoming, int& error);
  // Tries one candidate: 0 when moved there, EEXIST when taken, else errno.
  int moveTo(const Incoming& incoming, const std::string& candidate);
  void rememberNextNumber(const std::string& name, std::uint64_t next);
  void sendDone(const Uuid& id, std::optional<std::string> savedAs, std::optional<std::string> error);
  void sendMessage(ControlMessage message);

  std::filesystem::path folder_;
  FreeSpaceQuery freeSpace_;
  std::unordered_map<Uuid, Incoming> files_;
  // Per sanitized name that was found taken: the number to try first next
  // time, so that a run of one name costs a probe or two per file instead
  // of one per file saved before. Whatever others put in the folder
  // meanwhile, the exclusive move still decides.
  std::unordered_map<std::string, std::uint64_t> nextNumber_;
};

}  // namespace zelvo
