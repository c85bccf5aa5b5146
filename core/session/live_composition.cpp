#include "core/session/live_composition.h"

#include "core/session/grapheme_text.h"

#include <algorithm>

namespace zelvo {

std::string LiveComposition::flattened(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      continue;
    }
    flat.push_back(c == '\n' ? ' ' : c);
  }
  return flat;
}

std::optional<LiveComposition::Edit> LiveComposition::update(std::uint64_t revision, std::string_view text,
                                                             bool commit) {
  if (finished_ || revision <= revision_) {
    return std::nullopt;
  }
  revision_ = revision;
  if (commit) {
    finished_ = true;
  }
  std::string next = flattened(text);

  // A newer transcript mostly repeats the older one: only the characters
  // from a little before the first differing byte are looked at. Two
  // boundaries back, the break rules see the same text on both sides.
  const std::size_t differing = static_cast<std::size_t>(
      std::mismatch(applied_.begin(), applied_.end(), next.begin(), next.end()).first - applied_.begin());
  std::size_t from = differing;
  for (int step = 0; step < 2 && from > 0; ++step) {
    from = GraphemeText::boundaryBefore(applied_, from);
  }
  const auto typed = GraphemeText::charactersFrom(applied_, from);
  // Only the first maxLength characters are typed.
  const std::size_t kept = appliedCount_ - typed.size();
  const auto wanted = GraphemeText::charactersFrom(next, from, maxLength - kept);
  next.resize(wanted.empty() ? from
                             : static_cast<std::size_t>(wanted.back().data() - next.data()) + wanted.back().size());

  std::size_t common = 0;
  while (common < typed.size() && common < wanted.size() &&
         GraphemeText::canonicallyEqual(typed[common], wanted[common])) {
    ++common;
  }
  Edit edit;
  edit.deleteCount = static_cast<int>(typed.size() - common);
  if (common < wanted.size()) {
    edit.insert = next.substr(static_cast<std::size_t>(wanted[common].data() - next.data()));
  }
  appliedCount_ = kept + wanted.size();
  applied_ = std::move(next);
  if (edit.deleteCount > 0 || !edit.insert.empty()) {
    return edit;
  }
  return std::nullopt;
}

}  // namespace zelvo
