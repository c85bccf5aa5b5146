// Feeds peer bytes to FrameDecoder in chunks and checks every result against
// a straightforward model that keeps the whole stream in one buffer.
#include "core/protocol/frame_codec.h"
#include "core/protocol/frame_decoder.h"
#include "fuzz/support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

using zelvo::Bytes;
using zelvo::fuzz::check;

class ModelDecoder {
public:
  explicit ModelDecoder(std::int64_t limit) : limit_(limit) {}

  // The payloads, or nullopt with the announced length when oversized.
  std::vector<Bytes> append(std::span<const std::uint8_t> chunk, std::optional<std::int64_t>& oversized) {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    std::vector<Bytes> payloads;
    while (buffer_.size() >= 4) {
      const std::int64_t length =
          (std::int64_t{buffer_[0]} << 24) | (buffer_[1] << 16) | (buffer_[2] << 8) | buffer_[3];
      if (length > limit_) {
        buffer_.clear();
        oversized = length;
        return {};
      }
      if (static_cast<std::int64_t>(buffer_.size()) < length + 4) {
        break;
      }
      payloads.emplace_back(buffer_.begin() + 4, buffer_.begin() + 4 + length);
      buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
    }
    return payloads;
  }

  std::int64_t buffered() const { return static_cast<std::int64_t>(buffer_.size()); }

private:
  std::int64_t limit_;
  Bytes buffer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  // First byte: the limit (small ones reach the oversized path often).
  const std::int64_t limit = data[0] == 0xFF ? zelvo::FrameCodec::defaultMaxFrameSize : std::int64_t{data[0]} * 4;
  std::span<const std::uint8_t> input(data + 1, size - 1);

  zelvo::FrameDecoder decoder(limit);
  ModelDecoder model(limit);
  // Then chunks, each a length byte and up to that many bytes.
  while (!input.empty()) {
    const std::size_t length = std::min<std::size_t>(input[0], input.size() - 1);
    const auto chunk = input.subspan(1, length);
    input = input.subspan(1 + length);

    std::optional<std::int64_t> expectedOversized;
    const auto expected = model.append(chunk, expectedOversized);
    try {
      const auto payloads = decoder.append(chunk);
      check(!expectedOversized);
      check(payloads == expected);
    } catch (const zelvo::FramingError& error) {
      check(expectedOversized && error == zelvo::FramingError::oversized(*expectedOversized));
      check(decoder.bufferedByteCount() == 0);
      return 0;  // The connection closes here.
    }
    check(decoder.bufferedByteCount() == model.buffered());
    check(decoder.bufferedByteCount() <= limit + 4);
  }
  return 0;
}
