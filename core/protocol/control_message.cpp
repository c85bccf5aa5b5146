/*
 * Writes a control message as a JSON object with one key, the case name, whose value holds the
 * payload, and reads it back. For each payload type a fieldsOf overload lists the keys and the
 * members they fill; reading and writing both walk that list, so they use the same keys in the
 * same order. When reading, the position of the case name in the names array selects the reader
 * that builds the variant alternative with that index. Names and alternatives must therefore stay
 * in step: swapping two names alone would read one case as another.
 */
#include "core/protocol/control_message.h"

#include "core/protocol/json_coder.h"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zelvo {

namespace {

using namespace control;

// In declaration order, matching the variant's alternatives.
constexpr std::array<std::string_view, ControlMessage::caseCount> names = {
    "clientHello",
    "displays",
    "geometry",
    "codecConfig",
    "inputState",
    "streamStopped",
    "geometryAck",
    "frameAck",
    "requestKeyframe",
    "input",
    "text",
    "selectDisplay",
    "viewport",
    "region",
    "phoneDisplay",
    "phoneDisplayExclusive",
    "phoneDisplayState",
    "apps",
    "activateApp",
    "pinnedApps",
    "openApp",
    "space",
    "spaceResult",
    "clipboard",
    "clipboardSync",
    "fileStart",
    "fileDone",
    "fileProgress",
    "fileCancel",
    "audioListen",
    "audioState",
    "dictation",
    "dictationStopped",
    "disconnectAction",
    "ping",
    "pong",
    "close",
};

// One payload key and the member it fills. A std::optional member is
// written only when present and read as absent when missing or null; every
// other member is required.
template <typename S, typename M>
struct Field {
  // A view, not a copy: the text must outlive the field. The lists below pass string literals.
  std::string_view key;
  // A pointer to member holds no payload value, so one list serves each instance of the type.
  M S::*member;
};

// Deduces both types from the member pointer, so the lists need not spell them out. The deduced M
// later decides whether the key is required.
template <typename S, typename M>
constexpr Field<S, M> field(std::string_view key, M S::*member) {
  return {key, member};
}

// The payload keys of each case, in declaration order.
template <typename S>
using Tag = std::type_identity<S>;

// The overload is chosen by the tag's type alone, so no payload object is needed to get its list.
// A new case needs a name, a variant alternative at the same position and an overload here;
// without the overload, building caseReaders does not compile.
constexpr auto fieldsOf(Tag<ClientHello>) {
  return std::tuple{field("protocolVersion", &ClientHello::protocolVersion), field("codecs", &ClientHello::codecs),
                    field("appVersion", &ClientHello::appVersion)};
}
// The key is separate from the member's name. Renaming the member leaves the JSON as it is, while
// changing the string changes what the other side must send.
constexpr auto fieldsOf(Tag<Displays>) {
  return std::tuple{field("_0", &Displays::displays), field("selected", &Displays::selected)};
}
constexpr auto fieldsOf(Tag<Geometry>) {
  return std::tuple{field("revision", &Geometry::revision), field("display", &Geometry::display)};
}
// The list order is also the order in which the keys are written.
constexpr auto fieldsOf(Tag<CodecConfig>) {
  return std::tuple{field("revision", &CodecConfig::revision), field("codec", &CodecConfig::codec),
                    field("width", &CodecConfig::width), field("height", &CodecConfig::height),
                    field("parameterSets", &CodecConfig::parameterSets)};
}
constexpr auto fieldsOf(Tag<InputState>) {
  return std::tuple{field("allowed", &InputState::allowed), field("reason", &InputState::reason)};
}
constexpr auto fieldsOf(Tag<StreamStopped>) { return std::tuple{field("reason", &StreamStopped::reason)}; }
constexpr auto fieldsOf(Tag<GeometryAck>) { return std::tuple{field("revision", &GeometryAck::revision)}; }
constexpr auto fieldsOf(Tag<FrameAck>) { return std::tuple{field("sequence", &FrameAck::sequence)}; }
// An empty list: nothing is read from the payload and no keys are written, so the case name
// carries the whole message.
constexpr auto fieldsOf(Tag<RequestKeyframe>) { return std::tuple<>{}; }
constexpr auto fieldsOf(Tag<Input>) {
  return std::tuple{field("revision", &Input::revision), field("sequence", &Input::sequence),
                    field("action", &Input::action)};
}
constexpr auto fieldsOf(Tag<Text>) { return std::tuple{field("id", &Text::id), field("value", &Text::value)}; }
constexpr auto fieldsOf(Tag<SelectDisplay>) { return std::tuple{field("id", &SelectDisplay::id)}; }
constexpr auto fieldsOf(Tag<Viewport>) { return std::tuple{field("region", &Viewport::region)}; }
// The rectangle travels under "_0" and the sequence under its own name; the two styles can be
// mixed in one payload.
constexpr auto fieldsOf(Tag<Region>) {
  return std::tuple{field("_0", &Region::rect), field("fromSequence", &Region::fromSequence)};
}
constexpr auto fieldsOf(Tag<PhoneDisplay>) {
  return std::tuple{field("enabled", &PhoneDisplay::enabled), field("aspect", &PhoneDisplay::aspect)};
}
constexpr auto fieldsOf(Tag<PhoneDisplayExclusive>) {
  return std::tuple{field("_0", &PhoneDisplayExclusive::exclusive)};
}
constexpr auto fieldsOf(Tag<PhoneDisplayState>) {
  return std::tuple{field("active", &PhoneDisplayState::active), field("exclusive", &PhoneDisplayState::exclusive)};
}
constexpr auto fieldsOf(Tag<Apps>) { return std::tuple{field("_0", &Apps::apps)}; }
constexpr auto fieldsOf(Tag<ActivateApp>) { return std::tuple{field("pid", &ActivateApp::pid)}; }
constexpr auto fieldsOf(Tag<PinnedApps>) { return std::tuple{field("_0", &PinnedApps::bundleIDs)}; }
constexpr auto fieldsOf(Tag<OpenApp>) { return std::tuple{field("bundleID", &OpenApp::bundleID)}; }
constexpr auto fieldsOf(Tag<Space>) {
  return std::tuple{field("id", &Space::id), field("direction", &Space::direction)};
}
constexpr auto fieldsOf(Tag<SpaceResult>) {
  return std::tuple{field("id", &SpaceResult::id), field("forwarded", &SpaceResult::forwarded)};
}
// Whether a key may be missing is not said in these lists. It follows from the member's type, so
// making a member std::optional also makes its key optional.
constexpr auto fieldsOf(Tag<Clipboard>) {
  return std::tuple{field("text", &Clipboard::text), field("image", &Clipboard::image),
                    field("paste", &Clipboard::paste)};
}
constexpr auto fieldsOf(Tag<ClipboardSync>) { return std::tuple{field("_0", &ClipboardSync::enabled)}; }
constexpr auto fieldsOf(Tag<FileStart>) {
  return std::tuple{field("id", &FileStart::id), field("name", &FileStart::name), field("size", &FileStart::size)};
}
constexpr auto fieldsOf(Tag<FileDone>) {
  return std::tuple{field("id", &FileDone::id), field("savedAs", &FileDone::savedAs), field("error", &FileDone::error)};
}
constexpr auto fieldsOf(Tag<FileProgress>) {
  return std::tuple{field("id", &FileProgress::id), field("received", &FileProgress::received)};
}
constexpr auto fieldsOf(Tag<FileCancel>) { return std::tuple{field("id", &FileCancel::id)}; }
constexpr auto fieldsOf(Tag<AudioListen>) { return std::tuple{field("_0", &AudioListen::enabled)}; }
constexpr auto fieldsOf(Tag<AudioState>) {
  return std::tuple{field("active", &AudioState::active), field("sampleRate", &AudioState::sampleRate),
                    field("channels", &AudioState::channels), field("reason", &AudioState::reason)};
}
constexpr auto fieldsOf(Tag<Dictation>) {
  return std::tuple{field("id", &Dictation::id), field("revision", &Dictation::revision),
                    field("text", &Dictation::text), field("commit", &Dictation::commit)};
}
constexpr auto fieldsOf(Tag<DictationStopped>) {
  return std::tuple{field("id", &DictationStopped::id), field("reason", &DictationStopped::reason)};
}
constexpr auto fieldsOf(Tag<control::DisconnectAction>) {
  return std::tuple{field("_0", &control::DisconnectAction::action)};
}
// Ping, Pong and Close use the same single key; the case name outside the payload is what tells
// them apart.
constexpr auto fieldsOf(Tag<Ping>) { return std::tuple{field("_0", &Ping::value)}; }
constexpr auto fieldsOf(Tag<Pong>) { return std::tuple{field("_0", &Pong::value)}; }
constexpr auto fieldsOf(Tag<Close>) { return std::tuple{field("_0", &Close::reason)}; }

template <typename T>
struct IsOptional : std::false_type {};
// Matches std::optional itself; any other member type falls to the general template and counts as
// required.
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename S, typename M>
void readField(const JsonObjectReader& object, S& payload, const Field<S, M>& field) {
  // The choice has to be made at compile time: value_type does not exist for a plain member such
  // as an integer, so the first branch must not be instantiated for it.
  if constexpr (IsOptional<M>::value) {
    payload.*field.member = object.optional<typename M::value_type>(field.key);
  } else {
    payload.*field.member = object.required<M>(field.key);
  }
}

template <typename S>
S readPayload(const JsonObjectReader& object) {
  S payload;
  // The comma fold reads the fields from left to right in list order. A member that is not in the
  // list keeps what default initialisation gave it, and if a read throws, the half-filled payload
  // is discarded.
  std::apply([&](const auto&... fields) { (readField(object, payload, fields), ...); }, fieldsOf(Tag<S>{}));
  return payload;
}

template <typename S>
void writePayload(JsonWriter& writer, const S& payload) {
  // Optional members are handed over as they are; leaving out an absent one is up to the writer.
  std::apply([&](const auto&... fields) { (writer.field(fields.key, payload.*fields.member), ...); },
             fieldsOf(Tag<S>{}));
}

using CaseReader = ControlMessage (*)(const JsonObjectReader&);

// Expands to one lambda for each index. They capture nothing, so each converts to a plain function
// pointer and they fit in one array although every one builds a different type. For I = 0 the
// lambda reads a ClientHello.
template <std::size_t... I>
constexpr std::array<CaseReader, sizeof...(I)> makeCaseReaders(std::index_sequence<I...>) {
  return {[](const JsonObjectReader& object) {
    using Case = std::variant_alternative_t<I, ControlMessageCases>;
    // Building by index ties the result to the position in the list, so the message holds the same
    // alternative that the name selected.
    return ControlMessage(std::in_place_index<I>, readPayload<Case>(object));
  }...};
}

// Bridges an index known only at run time to readers whose types are fixed at compile time.
constexpr auto caseReaders = makeCaseReaders(std::make_index_sequence<ControlMessage::caseCount>{});

}  // namespace

// The position of a name in this span is the variant index of its case.
std::span<const std::string_view> ControlMessage::caseNames() { return names; }

ControlMessage JsonCoder<ControlMessage>::read(const JsonReader& reader) {
  // The index found in names is used unchanged for caseReaders: "geometry" is at 2, and
  // caseReaders[2] reads a Geometry from "revision" and "display".
  const JsonCase found = reader.readObject().singleCase(names);
  return withJsonKey(names[found.index], [&] { return caseReaders[found.index](found.payload); });
}

void JsonCoder<ControlMessage>::write(JsonWriter& writer, const ControlMessage& message) {
  // Two nested objects: a FrameAck becomes an object whose only key is "frameAck", holding an
  // object with "sequence".
  writer.object([&] {
    writer.objectField(message.caseName(), [&] {
      // The visit picks writePayload for the alternative held now, while caseName() supplies the
      // key, so both describe the same case. The cast hands std::visit the underlying variant
      // instead of the derived class.
      std::visit([&](const auto& payload) { writePayload(writer, payload); },
                 static_cast<const ControlMessageCases&>(message));
    });
  });
}

}  // namespace zelvo
