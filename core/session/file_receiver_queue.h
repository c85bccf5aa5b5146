#pragma once

#include "core/protocol/control_message.h"
#include "core/protocol/file_chunk.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/uuid.h"
#include "core/session/file_receiver.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zelvo {

// A FileReceiver on a serial queue of its own, "zelvo.files", so that
// writing, naming and moving files never hold up the thread that feeds it,
// whatever the client sends. Every operation is posted there and returns at
// once; operations run in the order they were posted, so a transfer's
// messages keep theirs. Each operation carries where the messages it causes
// go (`Reply`, called on "zelvo.files"), so that the caller can send them
// to whatever the operation came from, or drop them.
class FileReceiverQueue {
public:
  using Reply = std::function<void(ControlMessage message)>;
  static constexpr const char* queueName = "zelvo.files";

  explicit FileReceiverQueue(std::filesystem::path folder,
                             FileReceiver::FreeSpaceQuery freeSpace = FileReceiver::volumeFreeSpace);
  // Stops the queue (work not yet begun is dropped), then abandons the
  // transfers still open.
  ~FileReceiverQueue();
  FileReceiverQueue(const FileReceiverQueue&) = delete;
  FileReceiverQueue& operator=(const FileReceiverQueue&) = delete;

  // Told each saved file, on "zelvo.files". Install before the first
  // operation.
  std::function<void(const std::filesystem::path& saved)> onSaved;

  void start(Uuid id, std::string name, std::int64_t size, Reply reply);
  void chunk(FileChunk chunk, Reply reply);
  // Abandon one transfer, or all of them, silently.
  void cancel(Uuid id);
  void cancelAll();

  // Blocking read on the queue, after everything posted before it; never
  // call it from the queue.
  std::size_t transferCount() const;

private:
  void post(Reply reply, std::function<void(FileReceiver&)> work);

  // Touched only on queue_, which is stopped before it goes.
  FileReceiver receiver_;
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace zelvo
