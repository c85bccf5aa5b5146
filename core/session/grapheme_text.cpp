/*
 * Splits UTF-8 text with ICU's character break iterator and measures, cuts and compares it in
 * those units. Functions that need offsets from the start go through boundaries();
 * charactersFrom() and boundaryBefore() enter at a byte offset through iteratorOn(), so they walk
 * only near it. Both routes share one iterator per thread, which outlives each call and is
 * therefore pointed at an empty string once a walk is done. Where ICU gives no iterator, single
 * bytes stand in for characters. The returned views point into the caller's bytes and last only as
 * long as those do.
 */
#include "core/session/grapheme_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace zelvo::GraphemeText {
namespace {

// Creating a break iterator costs far more than using one, so each thread
// keeps its own.
icu::BreakIterator* characterIterator() {
  // The initializer runs once per thread, so a failed creation leaves this null for the rest of
  // the thread's life, and callers must check for it.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      made.reset();
    }
    return made;
  }();
  return iterator.get();
}

// utext_openUTF8 allocates the UText when it is handed nullptr; this deleter gives it back on
// every return path.
struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// Byte offsets of every character boundary, 0 and the text's size included.
// Stops early once `limit` characters have been found.
std::vector<std::size_t> boundaries(std::string_view text, std::size_t limit = SIZE_MAX) {
  std::vector<std::size_t> offsets{0};
  if (text.empty()) {
    return offsets;
  }
  icu::BreakIterator* iterator = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (iterator == nullptr || U_FAILURE(status)) {
    // Without ICU's data every byte counts as a character; never expected.
    for (std::size_t i = 1; i <= text.size() && offsets.size() <= limit; ++i) {
      offsets.push_back(i);
    }
    return offsets;
  }
  iterator->setText(utext.get(), status);
  if (U_FAILURE(status)) {
    for (std::size_t i = 1; i <= text.size() && offsets.size() <= limit; ++i) {
      offsets.push_back(i);
    }
    return offsets;
  }
  iterator->first();
  // The leading 0 is already in the list, so `size() <= limit` admits exactly `limit` characters:
  // with limit 2 the walk ends at three offsets.
  for (int32_t next = iterator->next(); next != icu::BreakIterator::DONE && offsets.size() <= limit;
       next = iterator->next()) {
    offsets.push_back(static_cast<std::size_t>(next));
  }
  // Let go of the text before the UText goes away.
  iterator->setText(icu::UnicodeString());
  return offsets;
}

// The shared iterator set on `text`, or nothing without ICU's data. Its
// text must be let go of before `utext` goes.
icu::BreakIterator* iteratorOn(std::string_view text, std::unique_ptr<UText, UTextCloser>& utext) {
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) {
    return nullptr;
  }
  UErrorCode status = U_ZERO_ERROR;
  utext.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) {
    return nullptr;
  }
  iterator->setText(utext.get(), status);
  return U_SUCCESS(status) ? iterator : nullptr;
}

}  // namespace

// Sets the iterator on the whole text rather than on the tail, so that the break rules can look
// back past `from`. An offset at or beyond the end, or a limit of 0, returns before ICU is
// touched.
std::vector<std::string_view> charactersFrom(std::string_view text, std::size_t from, std::size_t limit) {
  std::vector<std::string_view> result;
  if (from >= text.size() || limit == 0) {
    return result;
  }
  std::unique_ptr<UText, UTextCloser> utext;
  icu::BreakIterator* iterator = iteratorOn(text, utext);
  if (iterator == nullptr) {
    for (std::size_t i = from; i < text.size() && result.size() < limit; ++i) {
      result.push_back(text.substr(i, 1));
    }
    return result;
  }
  std::size_t start = from;
  // following() gives the first boundary strictly after `from`, which is the end of the first
  // character; each later boundary ends one character and starts the next.
  for (int32_t next = iterator->following(static_cast<int32_t>(from));
       next != icu::BreakIterator::DONE && result.size() < limit; next = iterator->next()) {
    result.push_back(text.substr(start, static_cast<std::size_t>(next) - start));
    start = static_cast<std::size_t>(next);
  }
  iterator->setText(icu::UnicodeString());
  return result;
}

std::size_t boundaryBefore(std::string_view text, std::size_t offset) {
  if (offset == 0 || text.empty()) {
    return 0;
  }
  std::unique_ptr<UText, UTextCloser> utext;
  icu::BreakIterator* iterator = iteratorOn(text, utext);
  if (iterator == nullptr) {
    return offset - 1;
  }
  // preceding() looks strictly before its argument, so an offset that is itself a boundary still
  // moves back. Offsets past the end are clamped: for "abc" and 10 it searches before 3 and finds
  // 2.
  const int32_t found = iterator->preceding(static_cast<int32_t>(std::min(offset, text.size())));
  iterator->setText(icu::UnicodeString());
  return found == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(found);
}

std::vector<std::string_view> characters(std::string_view text) {
  const auto offsets = boundaries(text);
  std::vector<std::string_view> result;
  // The list holds at least the 0, so the subtraction cannot wrap, even for an empty text.
  result.reserve(offsets.size() - 1);
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    result.push_back(text.substr(offsets[i - 1], offsets[i] - offsets[i - 1]));
  }
  return result;
}

std::size_t count(std::string_view text) { return boundaries(text).size() - 1; }

std::string_view prefix(std::string_view text, std::size_t limit) {
  const auto offsets = boundaries(text, limit);
  // The smaller index covers short texts: "abc" with limit 5 has offsets 0, 1, 2, 3, so index 3
  // keeps it whole; with limit 2 the index is 2 and "ab" is left.
  return text.substr(0, offsets[std::min(limit, offsets.size() - 1)]);
}

std::string_view suffix(std::string_view text, std::size_t limit) {
  const auto offsets = boundaries(text);
  const std::size_t characterCount = offsets.size() - 1;
  if (characterCount <= limit) {
    return text;
  }
  // For "abcd" and limit 1, index 4 - 1 gives offset 3, hence "d". A limit of 0 picks the last
  // offset and yields an empty view.
  return text.substr(offsets[characterCount - limit]);
}

std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return text;
  }
  const auto offsets = boundaries(text);
  std::size_t end = 0;
  // Offsets ascend, so the last one that fits wins. "a" followed by a two-byte character has
  // offsets 0, 1, 3: with 2 bytes allowed, the cut falls at 1. A first character that is too big
  // leaves nothing.
  for (std::size_t offset : offsets) {
    if (offset > maxBytes) {
      break;
    }
    end = offset;
  }
  return text.substr(0, end);
}

std::string_view leadingCodePoints(std::string_view text, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t offset = 0;
  for (std::size_t taken = 0; taken < limit && offset < length; ++taken) {
    UChar32 codePoint = 0;
    // Only the advance of `offset` matters here; the decoded value is unused. `length` keeps a
    // truncated sequence at the end from being read past the text.
    U8_NEXT(bytes, offset, length, codePoint);
  }
  return text.substr(0, static_cast<std::size_t>(offset));
}

std::size_t heaviestCharacter(std::string_view text) {
  const auto offsets = boundaries(text);
  std::size_t heaviest = 0;
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto end = static_cast<std::int64_t>(offsets[i]);
    auto offset = static_cast<std::int64_t>(offsets[i - 1]);
    std::size_t codePoints = 0;
    // Counts within one character's bytes: "e" + U+0301 is a single character of three bytes and
    // two code points, so it weighs 2.
    while (offset < end) {
      UChar32 codePoint = 0;
      U8_NEXT(bytes, offset, end, codePoint);
      ++codePoints;
    }
    heaviest = std::max(heaviest, codePoints);
  }
  return heaviest;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical bytes need no normalizer, so this answer holds even when ICU's data cannot be
  // loaded.
  if (a == b) {
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) {
    return false;
  }
  const auto left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const auto right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  const icu::UnicodeString leftNormal = nfd->normalize(left, status);
  const icu::UnicodeString rightNormal = nfd->normalize(right, status);
  // Both calls share `status`, and ICU does no work once it holds a failure, so one check covers
  // both; a failure counts as unequal.
  return U_SUCCESS(status) && leftNormal == rightNormal;
}

}  // namespace zelvo::GraphemeText
