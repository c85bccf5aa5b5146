// Feeds one live dictation a sequence of transcripts. After every update the
// composition holds the transcript's first characters (line breaks flattened)
// or, for a stale or late update, what it held before; the edit it returns is
// the smallest at the end; and what was typed, with the erased characters
// gone, is the composition's text.
//
// Input: updates, each a flags byte (bit 0 commit, bit 1 a revision counted
// down from the largest, bits 4-7 how many more times the text repeats), a
// revision step byte (0 repeats the last revision) and a text (a length byte
// pair, big-endian, then the bytes, taken as UTF-8).
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/grapheme_text.h"
#include "core/session/live_composition.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"

namespace {

using zelvo::LiveComposition;
using zelvo::fuzz::check;
namespace text = zelvo::GraphemeText;

// A transcript arrives in a JSON string, which only valid UTF-8 passes; a
// malformed sequence is taken as the replacement character, so that the
// input still counts.
std::string validText(std::string_view bytes) {
  std::string valid;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      valid += "\xEF\xBF\xBD";
    } else {
      valid.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return valid;
}

// The text that a transcript types, computed from scratch.
std::string expectedText(std::string_view transcript) {
  std::string flat;
  for (char c : transcript) {
    if (c != '\r') {
      flat.push_back(c == '\n' ? ' ' : c);
    }
  }
  return std::string(text::prefix(flat, LiveComposition::maxLength));
}

// The smallest edit from one text to the other, computed from scratch.
LiveComposition::Edit expectedEdit(std::string_view from, std::string_view to) {
  const std::vector<std::string_view> old = text::characters(from);
  const std::vector<std::string_view> wanted = text::characters(to);
  std::size_t common = 0;
  while (common < old.size() && common < wanted.size() && text::canonicallyEqual(old[common], wanted[common])) {
    ++common;
  }
  LiveComposition::Edit edit;
  edit.deleteCount = static_cast<int>(old.size() - common);
  for (std::size_t i = common; i < wanted.size(); ++i) {
    edit.insert += wanted[i];
  }
  return edit;
}

// What the sink shows after the edit: backspaces erase whole characters.
void apply(std::string& screen, const LiveComposition::Edit& edit) {
  const std::vector<std::string_view> shown = text::characters(screen);
  check(edit.deleteCount >= 0 && static_cast<std::size_t>(edit.deleteCount) <= shown.size());
  const std::size_t kept = shown.size() - static_cast<std::size_t>(edit.deleteCount);
  screen.resize(kept == 0 ? 0
                          : static_cast<std::size_t>(shown[kept - 1].data() - screen.data()) + shown[kept - 1].size());
  screen += edit.insert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::FuzzInput input(data, size);
  LiveComposition composition(zelvo::Uuid{});
  std::string screen;
  std::uint64_t last = 0;
  while (!input.empty()) {
    const std::uint8_t flags = input.byte();
    const std::uint8_t step = input.byte();
    const std::string piece = validText(input.text());
    std::string transcript;
    for (int i = 0; i <= flags >> 4; ++i) {
      transcript += piece;
    }
    const bool commit = (flags & 1) != 0;
    const std::uint64_t revision = (flags & 2) != 0 ? std::numeric_limits<std::uint64_t>::max() - step : last + step;
    last = revision;

    const std::string before = composition.applied();
    const std::uint64_t revisionBefore = composition.revision();
    const bool late = composition.finished() || revision <= revisionBefore;
    const auto edit = composition.update(revision, transcript, commit);
    if (late) {
      check(!edit && composition.applied() == before && composition.revision() == revisionBefore);
      continue;
    }
    check(composition.revision() == revision && composition.finished() == commit);
    check(composition.applied() == expectedText(transcript));
    const LiveComposition::Edit wanted = expectedEdit(before, composition.applied());
    if (wanted.deleteCount == 0 && wanted.insert.empty()) {
      check(!edit);
      continue;
    }
    check(edit && *edit == wanted);
    apply(screen, *edit);
    check(text::canonicallyEqual(screen, composition.applied()));
  }
  return 0;
}
