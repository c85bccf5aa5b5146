/*
 * Turns messages into bytes and back. Encoding builds the kind byte and header in head() and finds
 * the packet's data with dataOf(), then either joins the two or hands them out separately.
 * Decoding wraps the bytes in a Record, picks a decoder by the kind byte, reads the fixed header
 * and takes the rest as data. The decoders must read fields in the order head() writes them.
 */
#include "core/protocol/wire_message.h"

#include "core/protocol/byte_reader.h"
#include "core/protocol/control_message_decoder.h"
#include "core/protocol/control_message_encoder.h"
#include "core/protocol/json_error.h"

#include <algorithm>
#include <string_view>

namespace zelvo {

namespace {

// Big-endian, highest byte first: 0x0102 becomes six zero bytes, then 01 and 02.
void appendUInt64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void appendBytes(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Sizes without the kind byte: 25 for video, 24 for a file chunk and 16 for audio. They must match
// the fields written in head().
constexpr std::size_t videoHeaderSize = 8 + 8 + 1 + 8;
constexpr std::size_t fileChunkHeaderSize = 16 + 8;
constexpr std::size_t audioHeaderSize = 8 + 8;

// The kind byte and the fixed header of a message (all of a control
// message's bytes), with room for `room` more bytes.
Bytes head(const WireMessage& message, std::size_t room) {
  // `room` only affects the reservation: encoded() passes the data's size so that appending it
  // needs no second allocation.
  Bytes out;
  const auto kindByte = static_cast<std::uint8_t>(message.kind());
  if (const auto* control = std::get_if<ControlMessage>(&message)) {
    const std::string text = ControlMessageEncoder::shared().encode(*control);
    out.reserve(1 + text.size() + room);
    out.push_back(kindByte);
    out.insert(out.end(), text.begin(), text.end());
  } else if (const auto* video = std::get_if<VideoPacket>(&message)) {
    out.reserve(1 + videoHeaderSize + room);
    out.push_back(kindByte);
    appendUInt64(out, video->sequence);
    appendUInt64(out, video->revision);
    out.push_back(video->isKeyframe ? 1 : 0);
    appendUInt64(out, video->ptsMicros);
  } else if (const auto* chunk = std::get_if<FileChunk>(&message)) {
    out.reserve(1 + fileChunkHeaderSize + room);
    out.push_back(kindByte);
    appendBytes(out, chunk->id.bytes());
    appendUInt64(out, chunk->offset);
  } else {
    const auto& audio = std::get<AudioPacket>(message);
    out.reserve(1 + audioHeaderSize + room);
    out.push_back(kindByte);
    appendUInt64(out, audio.sequence);
    appendUInt64(out, audio.ptsMicros);
  }
  return out;
}

// The data that follows the head; none for a control message.
template <typename Message>  // WireMessage, const or not
auto dataOf(Message& message) -> decltype(&std::get<VideoPacket>(message).data) {
  // The return type follows the constness of the message, so encoded() gets a pointer to read from
  // and encodeParts() one it can move from.
  if (auto* video = std::get_if<VideoPacket>(&message)) {
    return &video->data;
  }
  if (auto* chunk = std::get_if<FileChunk>(&message)) {
    return &chunk->data;
  }
  if (auto* audio = std::get_if<AudioPacket>(&message)) {
    return &audio->data;
  }
  return nullptr;
}

// The record being decoded. A packet's data is either copied out of it or,
// when the record was handed over, is the record's own buffer with the
// header cut off the front.
class Record {
public:
  explicit Record(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit Record(Bytes& owned) : bytes_(owned), owned_(&owned) {}

  // The bytes after the kind byte.
  std::span<const std::uint8_t> body() const { return bytes_.subspan(1); }

  // A reader over the fixed header only (the body's first headerSize bytes,
  // or fewer when the body is shorter).
  ByteReader headerReader(std::size_t offset, std::size_t headerSize) const {
    // Both the offset and the length are clamped, so a short body gives a short reader instead of
    // a range outside the record.
    const auto header = body().subspan(std::min(offset, body().size()));
    return ByteReader(
        Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(std::min(headerSize, header.size()))));
  }

  // Everything after the first headerSize bytes of the body.
  Bytes dataAfter(std::size_t headerSize) {
    // The header must have been read first, since `start` has to lie within the record. Video data
    // starts at 26, so a 1026-byte record yields 1000 bytes, and a 26-byte one yields none.
    const std::size_t start = 1 + headerSize;
    if (owned_ != nullptr) {
      // Shifts the data to the front within the same buffer. Afterwards `bytes_` no longer
      // describes the record, so this has to be the last use of it.
      owned_->erase(owned_->begin(), owned_->begin() + static_cast<std::ptrdiff_t>(start));
      return std::move(*owned_);
    }
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(start), bytes_.end());
  }

private:
  std::span<const std::uint8_t> bytes_;
  Bytes* owned_ = nullptr;
};

ControlMessage decodeControl(const Record& record) {
  const auto body = record.body();
  // A view into the record, valid only while its buffer is.
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  return ControlMessageDecoder::shared().decode(text);
}

VideoPacket decodeVideo(Record& record) {
  ByteReader reader = record.headerReader(0, videoHeaderSize);
  VideoPacket video;
  video.sequence = reader.readUInt64();
  video.revision = reader.readUInt64();
  // Only the lowest bit counts: 3 reads as a keyframe, 2 does not.
  video.isKeyframe = (reader.readUInt8() & 1) != 0;
  video.ptsMicros = reader.readUInt64();
  video.data = record.dataAfter(videoHeaderSize);
  return video;
}

FileChunk decodeFileChunk(Record& record) {
  const auto body = record.body();
  // Checked up front because first<16>() requires at least 16 bytes and, unlike the reader, does
  // not report a short body by throwing ReadError.
  if (body.size() < fileChunkHeaderSize) {
    throw WireMessage::DecodeError::malformed();
  }
  FileChunk chunk;
  chunk.id = Uuid::fromBytes(body.first<16>());
  // The offset follows the 16 identifier bytes.
  ByteReader reader = record.headerReader(16, 8);
  chunk.offset = reader.readUInt64();
  chunk.data = record.dataAfter(fileChunkHeaderSize);
  return chunk;
}

AudioPacket decodeAudio(Record& record) {
  ByteReader reader = record.headerReader(0, audioHeaderSize);
  AudioPacket audio;
  audio.sequence = reader.readUInt64();
  audio.ptsMicros = reader.readUInt64();
  // A 17-byte record, kind byte and header alone, gives empty data.
  audio.data = record.dataAfter(audioHeaderSize);
  return audio;
}

// Record is copied here, but the copy points at the same owned buffer. The unknownKind error
// thrown inside the try passes both handlers, while reader and JSON errors become malformed.
WireMessage decodeRecord(Record record, std::uint8_t kindByte) {
  try {
    switch (kindByte) {
      case static_cast<std::uint8_t>(WireMessage::Kind::control):
        return WireMessage(decodeControl(record));
      case static_cast<std::uint8_t>(WireMessage::Kind::video):
        return WireMessage(decodeVideo(record));
      case static_cast<std::uint8_t>(WireMessage::Kind::fileChunk):
        return WireMessage(decodeFileChunk(record));
      case static_cast<std::uint8_t>(WireMessage::Kind::audio):
        return WireMessage(decodeAudio(record));
      default:
        throw WireMessage::DecodeError::unknownKind(kindByte);
    }
  } catch (const ByteReader::ReadError&) {
    throw WireMessage::DecodeError::malformed();
  } catch (const JsonError&) {
    // Why a control message does not parse is not kept.
    throw WireMessage::DecodeError::malformed();
  }
}

}  // namespace

// The text is built now so that what(), which is noexcept, only has to return a pointer.
WireMessage::DecodeError::DecodeError(Reason reason, std::uint8_t kindByte) : reason_(reason), kindByte_(kindByte) {
  switch (reason) {
    case Reason::unknownKind:
      text_ = "unknownKind(" + std::to_string(kindByte) + ")";
      break;
    case Reason::empty:
      text_ = "empty";
      break;
    case Reason::malformed:
      text_ = "malformed";
      break;
  }
}

Bytes WireMessage::encoded() const {
  const Bytes* tail = dataOf(*this);
  Bytes out = head(*this, tail ? tail->size() : 0);
  if (tail) {
    appendBytes(out, *tail);
  }
  return out;
}

// Taking the message by value lets a caller move it in; the data then changes owner without a
// copy. For a control message `data` stays empty.
WireMessage::EncodedParts WireMessage::encodeParts(WireMessage message) {
  EncodedParts parts{head(message, 0), {}};
  if (Bytes* tail = dataOf(message)) {
    parts.data = std::move(*tail);
  }
  return parts;
}

WireMessage WireMessage::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    throw DecodeError::empty();
  }
  return decodeRecord(Record(bytes), bytes.front());
}

WireMessage WireMessage::decode(Bytes&& bytes) {
  if (bytes.empty()) {
    throw DecodeError::empty();
  }
  const std::uint8_t kindByte = bytes.front();
  // A named rvalue reference is an lvalue, so this selects the Bytes& constructor and the caller's
  // buffer is what dataAfter() cuts and moves out.
  return decodeRecord(Record(bytes), kindByte);
}

}  // namespace zelvo
