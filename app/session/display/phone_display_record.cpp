/*
 * Keeps a record of the screen's earlier state as a flat list of 32-bit items in a root window
 * property, and parses it back. write() and read() do the X requests, while toWords() and
 * fromWords() do the conversion and must agree on the order: five header words, then for each CRTC
 * six words followed by its outputs. A CRTC's width and height are not stored, so they are zero in
 * a record read back.
 */
#include "app/session/display/phone_display_record.h"

#include <cstdint>
#include <string_view>

namespace zelvo {
namespace {

constexpr std::string_view propertyName = "_ZELVO_PHONE_DISPLAY";
constexpr std::uint32_t formatVersion = 1;
// Far more than any screen has; a longer record is not ours.
constexpr std::uint32_t maxWords = 4096;

}  // namespace

std::optional<PhoneDisplayRecord> PhoneDisplayRecord::read(X11Connection& connection) {
  const xcb_atom_t property = connection.internAtom(propertyName, true);
  if (property == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // The first 0 leaves the property in place after the read. The length is counted in 32-bit
  // units, so at most 16384 bytes come back.
  auto reply = connection.reply(xcb_get_property_reply, xcb_get_property(connection.get(), 0, connection.root(),
                                                                         property, XCB_ATOM_CARDINAL, 0, maxWords));
  // An absent property arrives as a reply with format 0 and no type, so this check covers it as
  // well as one of another type.
  if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL) {
    return std::nullopt;
  }
  const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes whatever the format: 48 bytes are 12 words.
  const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return fromWords(std::span<const std::uint32_t>(words, count));
}

std::optional<PhoneDisplayRecord> PhoneDisplayRecord::fromWords(std::span<const std::uint32_t> words) {
  const std::size_t count = words.size();
  std::size_t at = 0;
  auto next = [&](std::uint32_t& value) {
    if (at >= count) {
      return false;
    }
    value = words[at++];
    return true;
  };
  std::uint32_t version = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t crtcCount = 0;
  PhoneDisplayRecord record;
  // The reads run left to right and stop at the first failure, so their order here is the stored
  // order. The sizes are checked before they are narrowed to 16 bits below.
  if (!next(version) || version != formatVersion || !next(record.monitor) || !next(width) || !next(height) ||
      !next(crtcCount) || width > UINT16_MAX || height > UINT16_MAX || crtcCount > count) {
    return std::nullopt;
  }
  record.screenBefore = RandrSize{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  for (std::uint32_t i = 0; i < crtcCount; ++i) {
    RandrCrtc crtc;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t rotation = 0;
    std::uint32_t outputCount = 0;
    // By now `at` is past the six words and never above count, so the subtraction cannot wrap.
    // With 12 words and one CRTC, `at` is 11: one output fits, two are refused.
    if (!next(crtc.id) || !next(x) || !next(y) || !next(crtc.mode) || !next(rotation) || !next(outputCount) ||
        outputCount > count - at) {
      return std::nullopt;
    }
    crtc.x = static_cast<std::int16_t>(x);
    crtc.y = static_cast<std::int16_t>(y);
    crtc.rotation = static_cast<std::uint16_t>(rotation);
    for (std::uint32_t o = 0; o < outputCount; ++o) {
      std::uint32_t output = 0;
      // Cannot run out: outputCount was checked against the words left.
      next(output);
      crtc.outputs.push_back(output);
    }
    record.movedCrtcs.push_back(std::move(crtc));
  }
  return record;
}

std::vector<std::uint32_t> PhoneDisplayRecord::toWords() const {
  std::vector<std::uint32_t> words = {formatVersion, monitor, screenBefore.width, screenBefore.height,
                                      static_cast<std::uint32_t>(movedCrtcs.size())};
  for (const RandrCrtc& crtc : movedCrtcs) {
    // Origins pass through 16 bits unsigned so that the sign is not extended: -1 is stored as
    // 65535, which fromWords() casts back to -1.
    words.insert(words.end(), {crtc.id, static_cast<std::uint32_t>(static_cast<std::uint16_t>(crtc.x)),
                               static_cast<std::uint32_t>(static_cast<std::uint16_t>(crtc.y)), crtc.mode, crtc.rotation,
                               static_cast<std::uint32_t>(crtc.outputs.size())});
    words.insert(words.end(), crtc.outputs.begin(), crtc.outputs.end());
  }
  return words;
}

std::optional<X11Error> PhoneDisplayRecord::write(X11Connection& connection) const {
  const xcb_atom_t property = connection.internAtom(propertyName);
  if (property == XCB_ATOM_NONE) {
    return X11Error::lost();
  }
  const std::vector<std::uint32_t> words = toWords();
  // Replacing the whole value in one request means that a reader sees the old record or the new
  // one, never a mixture.
  return connection.check(xcb_change_property_checked(connection.get(), XCB_PROP_MODE_REPLACE, connection.root(),
                                                      property, XCB_ATOM_CARDINAL, 32,
                                                      static_cast<std::uint32_t>(words.size()), words.data()));
}

void PhoneDisplayRecord::erase(X11Connection& connection) {
  const xcb_atom_t property = connection.internAtom(propertyName, true);
  if (property != XCB_ATOM_NONE) {
    connection.check(xcb_delete_property_checked(connection.get(), connection.root(), property));
  }
}

}  // namespace zelvo
