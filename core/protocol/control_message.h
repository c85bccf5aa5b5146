/*
 * Models a control message as a closed set of plain structs held in one std::variant, with
 * ControlMessage deriving from that variant to add the case names. A sender builds a payload
 * struct, which converts to a ControlMessage; the JsonCoder specialization at the end writes it as
 * JSON and reads it back. The variant index selects both the payload type and its name in
 * caseNames(), so the list of alternatives and the list of names must keep the same order.
 * Defaulted equality on the payloads makes whole messages comparable.
 */
#pragma once

#include "core/protocol/bytes.h"
#include "core/protocol/display_info.h"
#include "core/protocol/input_action.h"
#include "core/protocol/rect.h"
#include "core/protocol/running_app.h"
#include "core/protocol/uuid.h"
#include "core/protocol/vocabulary.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo {

// The declarations at the end need only these names: JsonCoder is fully specialized there, and the
// reader and writer are passed by reference.
template <typename T>
struct JsonCoder;
class JsonReader;
class JsonWriter;

// The payload of each control message case, one struct per case. On the wire
// a case is {"<caseName>":{...}} with the payload keys named in the comments;
// "_0" is the key of a case's unlabeled first field.
namespace control {

// As the first alternative of the variant it has index 0, and is what a default-constructed
// std::variant of these cases would hold.
struct ClientHello {
  std::int64_t protocolVersion = 0;
  std::vector<VideoCodec> codecs;
  std::string appVersion;
  friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

struct Displays {
  std::vector<DisplayInfo> displays;      // "_0"
  // Optional rather than a reserved number, so a selected value of 0 stays distinct from no
  // selection.
  std::optional<std::uint32_t> selected;  // absent: nothing selected
  friend bool operator==(const Displays&, const Displays&) = default;
};

struct Geometry {
  std::uint64_t revision = 0;
  DisplayInfo display;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct CodecConfig {
  std::uint64_t revision = 0;
  VideoCodec codec = VideoCodec::hevc;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // The order of the sets is part of the value: the same sets in another order compare unequal.
  std::vector<Bytes> parameterSets;
  friend bool operator==(const CodecConfig&, const CodecConfig&) = default;
};

struct InputState {
  bool allowed = false;
  // An absent reason and an empty string are different values and compare unequal.
  std::optional<std::string> reason;
  friend bool operator==(const InputState&, const InputState&) = default;
};

struct StreamStopped {
  std::string reason;
  friend bool operator==(const StreamStopped&, const StreamStopped&) = default;
};

struct GeometryAck {
  std::uint64_t revision = 0;
  friend bool operator==(const GeometryAck&, const GeometryAck&) = default;
};

struct FrameAck {
  std::uint64_t sequence = 0;
  friend bool operator==(const FrameAck&, const FrameAck&) = default;
};

// Carries no data: the case alone is the message, its payload object has no keys, and two of them
// compare equal.
struct RequestKeyframe {
  friend bool operator==(const RequestKeyframe&, const RequestKeyframe&) = default;
};

struct Input {
  std::uint64_t revision = 0;
  std::uint64_t sequence = 0;
  InputAction action;
  friend bool operator==(const Input&, const Input&) = default;
};

struct Text {
  Uuid id;
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};

struct SelectDisplay {
  std::uint32_t id = 0;
  friend bool operator==(const SelectDisplay&, const SelectDisplay&) = default;
};

struct Viewport {
  // An all-zero Rect is still a present region, so test the optional itself and not the size of
  // the rectangle.
  std::optional<Rect> region;  // absent: the whole display
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

// Mixes both key styles: the rectangle goes under "_0" and the number under its own name, so the
// payload for sequence 12 contains "fromSequence":12 beside "_0".
struct Region {
  std::optional<Rect> rect;  // "_0"; absent: the whole display
  std::uint64_t fromSequence = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

struct PhoneDisplay {
  bool enabled = false;
  // Must be finite: a ratio computed with a zero divisor is infinite or NaN, and writing the
  // message would then throw.
  double aspect = 0;
  friend bool operator==(const PhoneDisplay&, const PhoneDisplay&) = default;
};

struct PhoneDisplayExclusive {
  bool exclusive = false;  // "_0"
  friend bool operator==(const PhoneDisplayExclusive&, const PhoneDisplayExclusive&) = default;
};

struct PhoneDisplayState {
  bool active = false;
  bool exclusive = false;
  friend bool operator==(const PhoneDisplayState&, const PhoneDisplayState&) = default;
};

struct Apps {
  std::vector<RunningApp> apps;  // "_0"
  friend bool operator==(const Apps&, const Apps&) = default;
};

struct ActivateApp {
  std::int32_t pid = 0;
  friend bool operator==(const ActivateApp&, const ActivateApp&) = default;
};

struct PinnedApps {
  std::vector<std::string> bundleIDs;  // "_0"
  friend bool operator==(const PinnedApps&, const PinnedApps&) = default;
};

struct OpenApp {
  std::string bundleID;
  friend bool operator==(const OpenApp&, const OpenApp&) = default;
};

struct Space {
  std::uint64_t id = 0;
  SpaceDirection direction = SpaceDirection::left;
  friend bool operator==(const Space&, const Space&) = default;
};

struct SpaceResult {
  std::uint64_t id = 0;
  bool forwarded = false;
  friend bool operator==(const SpaceResult&, const SpaceResult&) = default;
};

// Text and image are independent, so the type allows both, either or neither; a reader has to test
// each one.
struct Clipboard {
  std::optional<std::string> text;
  // Base64 turns each 3 bytes into 4 characters, so a 3,000,000-byte image adds 4,000,000
  // characters to the JSON text.
  std::optional<Bytes> image;
  bool paste = false;
  friend bool operator==(const Clipboard&, const Clipboard&) = default;
};

struct ClipboardSync {
  bool enabled = false;  // "_0"
  friend bool operator==(const ClipboardSync&, const ClipboardSync&) = default;
};

struct FileStart {
  // The FileChunk pieces of the transfer repeat this id; they travel in wire messages of their own
  // kind, not as a case of this variant.
  Uuid id;
  std::string name;
  // Signed, while FileChunk::offset is unsigned: comparing the two directly converts a negative
  // size to a huge positive number.
  std::int64_t size = 0;
  friend bool operator==(const FileStart&, const FileStart&) = default;
};

// Nothing in the type makes savedAs and error exclusive, so one being absent does not prove that
// the other is set.
struct FileDone {
  Uuid id;
  std::optional<std::string> savedAs;
  std::optional<std::string> error;
  friend bool operator==(const FileDone&, const FileDone&) = default;
};

struct FileProgress {
  Uuid id;
  // Has the same signed type as FileStart::size, so the two compare without a conversion.
  std::int64_t received = 0;
  friend bool operator==(const FileProgress&, const FileProgress&) = default;
};

struct FileCancel {
  Uuid id;
  friend bool operator==(const FileCancel&, const FileCancel&) = default;
};

struct AudioListen {
  bool enabled = false;  // "_0"
  friend bool operator==(const AudioListen&, const AudioListen&) = default;
};

struct AudioState {
  bool active = false;
  double sampleRate = 0;
  std::int64_t channels = 0;
  std::optional<std::string> reason;
  friend bool operator==(const AudioState&, const AudioState&) = default;
};

struct Dictation {
  Uuid id;
  std::uint64_t revision = 0;
  std::string text;
  bool commit = false;
  friend bool operator==(const Dictation&, const Dictation&) = default;
};

struct DictationStopped {
  Uuid id;
  std::string reason;
  friend bool operator==(const DictationStopped&, const DictationStopped&) = default;
};

// The client's wish for when it leaves (the case shares its name with the
// vocabulary type it carries).
struct DisconnectAction {
  // The zelvo:: qualifier is required, because inside this struct the plain name DisconnectAction
  // means the struct itself.
  zelvo::DisconnectAction action = zelvo::DisconnectAction::nothing;  // "_0"
  friend bool operator==(const DisconnectAction&, const DisconnectAction&) = default;
};

struct Ping {
  std::uint64_t value = 0;  // "_0"
  friend bool operator==(const Ping&, const Ping&) = default;
};

// Has the same layout as Ping but must stay a separate type, since the variant tells the cases
// apart by type: messages holding Ping{7} and Pong{7} are unequal.
struct Pong {
  std::uint64_t value = 0;  // "_0"
  friend bool operator==(const Pong&, const Pong&) = default;
};

struct Close {
  CloseReason reason = CloseReason::userDisconnected;  // "_0"
  friend bool operator==(const Close&, const Close&) = default;
};

// The cases in declaration order; the variant index is the case number.
using ControlMessageCases =
    std::variant<ClientHello, Displays, Geometry, CodecConfig, InputState, StreamStopped, GeometryAck, FrameAck,
                 RequestKeyframe, Input, Text, SelectDisplay, Viewport, Region, PhoneDisplay, PhoneDisplayExclusive,
                 PhoneDisplayState, Apps, ActivateApp, PinnedApps, OpenApp, Space, SpaceResult, Clipboard,
                 ClipboardSync, FileStart, FileDone, FileProgress, FileCancel, AudioListen, AudioState, Dictation,
                 DictationStopped, DisconnectAction, Ping, Pong, Close>;

}  // namespace control

// One control message of a live session: a std::variant of the 37 cases, so
// std::visit, std::get_if and std::holds_alternative apply directly. A plain
// value, coded on the queue of the link that sends or receives it.
class ControlMessage : public control::ControlMessageCases {
public:
  using ClientHello = control::ClientHello;
  using Displays = control::Displays;
  using Geometry = control::Geometry;
  using CodecConfig = control::CodecConfig;
  using InputState = control::InputState;
  using StreamStopped = control::StreamStopped;
  using GeometryAck = control::GeometryAck;
  using FrameAck = control::FrameAck;
  using RequestKeyframe = control::RequestKeyframe;
  using Input = control::Input;
  using Text = control::Text;
  using SelectDisplay = control::SelectDisplay;
  using Viewport = control::Viewport;
  using Region = control::Region;
  using PhoneDisplay = control::PhoneDisplay;
  using PhoneDisplayExclusive = control::PhoneDisplayExclusive;
  using PhoneDisplayState = control::PhoneDisplayState;
  using Apps = control::Apps;
  using ActivateApp = control::ActivateApp;
  using PinnedApps = control::PinnedApps;
  using OpenApp = control::OpenApp;
  using Space = control::Space;
  using SpaceResult = control::SpaceResult;
  using Clipboard = control::Clipboard;
  using ClipboardSync = control::ClipboardSync;
  using FileStart = control::FileStart;
  using FileDone = control::FileDone;
  using FileProgress = control::FileProgress;
  using FileCancel = control::FileCancel;
  using AudioListen = control::AudioListen;
  using AudioState = control::AudioState;
  using Dictation = control::Dictation;
  using DictationStopped = control::DictationStopped;
  using DisconnectAction = control::DisconnectAction;
  using Ping = control::Ping;
  using Pong = control::Pong;
  using Close = control::Close;

  // Follows the list of alternatives by itself: with 37 cases the valid indexes run from 0
  // (ClientHello) to 36 (Close).
  static constexpr std::size_t caseCount = std::variant_size_v<control::ControlMessageCases>;

  using control::ControlMessageCases::ControlMessageCases;
  // Without this, a ControlMessage declared with no value would silently become a ClientHello with
  // protocol version 0 and no codecs.
  ControlMessage() = delete;

  // The case names as they appear on the wire, in declaration order
  // ("clientHello" ... "close"); index() picks this message's.
  static std::span<const std::string_view> caseNames();
  // Needs one name for each alternative. A variant left valueless by an exception has the index
  // std::variant_npos, which lies outside the span, so do not call this on one.
  std::string_view caseName() const { return caseNames()[index()]; }

  // Compares through the variant base: first the index, then the payloads. A NaN in a payload
  // makes a message unequal even to itself.
  friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

// The single-key JSON form: {"<caseName>":{<payload keys>}}. Writing throws
// JsonError (invalidValue) for a NaN or infinite number anywhere in the
// message; reading throws JsonError for anything that is not exactly a
// message. Links go through ControlMessageEncoder/ControlMessageDecoder.
template <>
struct JsonCoder<ControlMessage> {
  // Code that decodes a ControlMessage must see this specialization first, as the primary template
  // is only declared above.
  static ControlMessage read(const JsonReader& reader);
  static void write(JsonWriter& writer, const ControlMessage& message);
};

}  // namespace zelvo
