#include "core/protocol/wire_message.h"

#include "core/protocol/byte_reader.h"
#include "core/protocol/control_message_decoder.h"
#include "core/protocol/control_message_encoder.h"
#include "core/protocol/json_error.h"

#include <algorithm>
#include <string_view>

namespace zelvo {

namespace {

void appendUInt64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void appendBytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

constexpr std::size_t videoHeaderSize = 8 + 8 + 1 + 8;
constexpr std::size_t fileChunkHeaderSize = 16 + 8;
constexpr std::size_t audioHeaderSize = 8 + 8;

// A reader over the fixed header only: the data after it is copied once,
// straight into the packet.
ByteReader headerReader(std::span<const std::uint8_t> body, std::size_t headerSize) {
  return ByteReader(
      Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(std::min(headerSize, body.size()))));
}

Bytes dataAfter(std::span<const std::uint8_t> body, std::size_t headerSize) {
  return Bytes(body.begin() + static_cast<std::ptrdiff_t>(headerSize), body.end());
}

ControlMessage decodeControl(std::span<const std::uint8_t> body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  return ControlMessageDecoder::shared().decode(text);
}

VideoPacket decodeVideo(std::span<const std::uint8_t> body) {
  ByteReader reader = headerReader(body, videoHeaderSize);
  VideoPacket video;
  video.sequence = reader.readUInt64();
  video.revision = reader.readUInt64();
  video.isKeyframe = (reader.readUInt8() & 1) != 0;
  video.ptsMicros = reader.readUInt64();
  video.data = dataAfter(body, videoHeaderSize);
  return video;
}

FileChunk decodeFileChunk(std::span<const std::uint8_t> body) {
  if (body.size() < fileChunkHeaderSize) {
    throw WireMessage::DecodeError::malformed();
  }
  FileChunk chunk;
  chunk.id = Uuid::fromBytes(body.first<16>());
  ByteReader reader = headerReader(body.subspan(16), 8);
  chunk.offset = reader.readUInt64();
  chunk.data = dataAfter(body, fileChunkHeaderSize);
  return chunk;
}

AudioPacket decodeAudio(std::span<const std::uint8_t> body) {
  ByteReader reader = headerReader(body, audioHeaderSize);
  AudioPacket audio;
  audio.sequence = reader.readUInt64();
  audio.ptsMicros = reader.readUInt64();
  audio.data = dataAfter(body, audioHeaderSize);
  return audio;
}

}  // namespace

WireMessage::DecodeError::DecodeError(Reason reason, std::uint8_t kindByte)
    : reason_(reason), kindByte_(kindByte) {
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
  Bytes out;
  const auto kindByte = static_cast<std::uint8_t>(kind());
  if (const auto* control = std::get_if<ControlMessage>(this)) {
    const std::string text = ControlMessageEncoder::shared().encode(*control);
    out.reserve(1 + text.size());
    out.push_back(kindByte);
    out.insert(out.end(), text.begin(), text.end());
  } else if (const auto* video = std::get_if<VideoPacket>(this)) {
    out.reserve(1 + videoHeaderSize + video->data.size());
    out.push_back(kindByte);
    appendUInt64(out, video->sequence);
    appendUInt64(out, video->revision);
    out.push_back(video->isKeyframe ? 1 : 0);
    appendUInt64(out, video->ptsMicros);
    appendBytes(out, video->data);
  } else if (const auto* chunk = std::get_if<FileChunk>(this)) {
    out.reserve(1 + fileChunkHeaderSize + chunk->data.size());
    out.push_back(kindByte);
    appendBytes(out, chunk->id.bytes());
    appendUInt64(out, chunk->offset);
    appendBytes(out, chunk->data);
  } else {
    const auto& audio = std::get<AudioPacket>(*this);
    out.reserve(1 + audioHeaderSize + audio.data.size());
    out.push_back(kindByte);
    appendUInt64(out, audio.sequence);
    appendUInt64(out, audio.ptsMicros);
    appendBytes(out, audio.data);
  }
  return out;
}

WireMessage WireMessage::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    throw DecodeError::empty();
  }
  const std::uint8_t kindByte = bytes.front();
  const auto body = bytes.subspan(1);
  try {
    switch (kindByte) {
      case static_cast<std::uint8_t>(Kind::control):
        return WireMessage(decodeControl(body));
      case static_cast<std::uint8_t>(Kind::video):
        return WireMessage(decodeVideo(body));
      case static_cast<std::uint8_t>(Kind::fileChunk):
        return WireMessage(decodeFileChunk(body));
      case static_cast<std::uint8_t>(Kind::audio):
        return WireMessage(decodeAudio(body));
      default:
        throw DecodeError::unknownKind(kindByte);
    }
  } catch (const ByteReader::ReadError&) {
    throw DecodeError::malformed();
  } catch (const JsonError&) {
    // Why a control message does not parse is not kept.
    throw DecodeError::malformed();
  }
}

}  // namespace zelvo
