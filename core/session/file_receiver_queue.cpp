#include "core/session/file_receiver_queue.h"

#include <utility>

namespace zelvo {

FileReceiverQueue::FileReceiverQueue(std::filesystem::path folder, FileReceiver::FreeSpaceQuery freeSpace)
    : receiver_(std::move(folder), std::move(freeSpace)), queue_(std::make_unique<SerialQueue>(queueName)) {
  receiver_.onSaved = [this](const std::filesystem::path& saved) {
    if (auto callback = onSaved) {
      callback(saved);
    }
  };
}

FileReceiverQueue::~FileReceiverQueue() {
  // The queue's thread is joined before the receiver it works on goes.
  queue_.reset();
  receiver_.send = nullptr;
  receiver_.onSaved = nullptr;
}

void FileReceiverQueue::start(Uuid id, std::string name, std::int64_t size, Reply reply) {
  post(std::move(reply),
       [id, name = std::move(name), size](FileReceiver& receiver) { receiver.start(id, name, size); });
}

void FileReceiverQueue::chunk(FileChunk chunk, Reply reply) {
  post(std::move(reply), [chunk = std::move(chunk)](FileReceiver& receiver) { receiver.chunk(chunk); });
}

void FileReceiverQueue::cancel(Uuid id) {
  post(nullptr, [id](FileReceiver& receiver) { receiver.cancel(id); });
}

void FileReceiverQueue::cancelAll() {
  post(nullptr, [](FileReceiver& receiver) { receiver.cancelAll(); });
}

std::size_t FileReceiverQueue::transferCount() const {
  return queue_->sync([this] { return receiver_.transferCount(); });
}

void FileReceiverQueue::post(Reply reply, std::function<void(FileReceiver&)> work) {
  queue_->post([this, reply = std::move(reply), work = std::move(work)]() mutable {
    // The messages of this operation, and only these, go to its reply.
    receiver_.send = std::move(reply);
    work(receiver_);
    receiver_.send = nullptr;
  });
}

}  // namespace zelvo
