#pragma once

#include "bench/e2e/frame_record.h"
#include "bench/e2e/picture_decoder.h"
#include "core/link/client_link.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/wire_message.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::bench {

// The client of one measured session over a real ClientLink on loopback:
// it says hello offering one codec, acknowledges every geometry and every
// video packet on arrival, decodes each picture and reads its time code,
// recording it in `record()`. Everything but the waits runs on its queue
// "zelvo.client".
class StreamViewer {
public:
  StreamViewer(const Route& route, ClientLink::Config config, VideoCodec codec, int screenWidth, int screenHeight);
  ~StreamViewer();
  StreamViewer(const StreamViewer&) = delete;
  StreamViewer& operator=(const StreamViewer&) = delete;

  void start();
  // Waits until `count` pictures have been decoded; false when the link
  // closed or the limit passed, with the reason in `failure`.
  bool waitForPictures(std::size_t count, std::chrono::milliseconds limit, std::string* failure);

  const FrameRecord& record() const { return record_; }
  std::size_t packets() const { return packets_.load(); }
  // The codec the host chose, once its first configuration came.
  std::optional<VideoCodec> codec() const;

private:
  // On queue_.
  void arrived(WireMessage message);
  void changed();

  const VideoCodec offered_;
  const int screenWidth_;
  const int screenHeight_;
  PictureDecoder decoder_;
  FrameRecord record_;
  std::atomic<std::size_t> packets_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> closed_;
  std::optional<VideoCodec> codec_;

  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("zelvo.client");
  std::shared_ptr<ClientLink> link_;
};

}  // namespace zelvo::bench
