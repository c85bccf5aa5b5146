#pragma once

#include "core/protocol/audio_packet.h"
#include "core/protocol/bytes.h"
#include "core/protocol/control_message.h"
#include "core/protocol/file_chunk.h"
#include "core/protocol/video_packet.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <variant>

namespace zelvo {

// The unit a session carries after the handshake: a kind byte (1 control,
// 2 video, 3 file chunk, 4 audio) followed by JSON text or a big-endian
// header and raw data. A plain value; the links code it on their own queues.
class WireMessage : public std::variant<ControlMessage, VideoPacket, FileChunk, AudioPacket> {
public:
  enum class Kind : std::uint8_t { control = 1, video = 2, fileChunk = 3, audio = 4 };

  // Why bytes do not decode; also thrown by decode().
  class DecodeError : public std::exception {
  public:
    enum class Reason { unknownKind, empty, malformed };

    static DecodeError unknownKind(std::uint8_t kind) { return DecodeError(Reason::unknownKind, kind); }
    static DecodeError empty() { return DecodeError(Reason::empty, 0); }
    static DecodeError malformed() { return DecodeError(Reason::malformed, 0); }

    Reason reason() const { return reason_; }
    // The offending kind byte; 0 unless the reason is unknownKind.
    std::uint8_t kindByte() const { return kindByte_; }
    // "empty", "malformed" or "unknownKind(7)".
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const DecodeError& a, const DecodeError& b) {
      return a.reason_ == b.reason_ && a.kindByte_ == b.kindByte_;
    }

  private:
    DecodeError(Reason reason, std::uint8_t kindByte);
    Reason reason_;
    std::uint8_t kindByte_;
    std::string text_;
  };

  using variant::variant;
  WireMessage() = delete;

  Kind kind() const { return static_cast<Kind>(index() + 1); }

  // The message's bytes. Throws only for a control message that cannot be
  // written as JSON (a NaN or infinite number); see ControlMessageEncoder.
  Bytes encoded() const;

  // The bytes of a message in two parts, so that its data is never copied:
  // `head` holds the kind byte and the fixed header (all of a control
  // message's bytes), `data` the packet's data, taken over from the message.
  // head followed by data is encoded(); throws as encoded() does.
  struct EncodedParts {
    Bytes head;
    Bytes data;
  };
  static EncodedParts encodeParts(WireMessage message);

  // Reads one opened record. Throws DecodeError and nothing else; a partial
  // message is never returned.
  static WireMessage decode(std::span<const std::uint8_t> bytes);
  // The same for a record it takes over: the data of a video, audio or file
  // message is the record's own buffer with the header cut off, not a copy.
  static WireMessage decode(Bytes&& bytes);

  friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

}  // namespace zelvo
