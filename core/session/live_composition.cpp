#include "core/session/live_composition.h"

#include "core/session/grapheme_text.h"

namespace zelvo {

std::string LiveComposition::normalized(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      continue;
    }
    flat.push_back(c == '\n' ? ' ' : c);
  }
  return std::string(GraphemeText::prefix(flat, maxLength));
}

std::optional<LiveComposition::Edit> LiveComposition::update(std::uint64_t revision, std::string_view text,
                                                             bool commit) {
  if (finished_ || revision <= revision_) {
    return std::nullopt;
  }
  revision_ = revision;
  std::string next = normalized(text);
  if (commit) {
    finished_ = true;
  }

  const auto typed = GraphemeText::characters(applied_);
  const auto wanted = GraphemeText::characters(next);
  std::size_t common = 0;
  while (common < typed.size() && common < wanted.size() &&
         GraphemeText::canonicallyEqual(typed[common], wanted[common])) {
    ++common;
  }
  Edit edit;
  edit.deleteCount = static_cast<int>(typed.size() - common);
  if (common < wanted.size()) {
    const std::size_t start = static_cast<std::size_t>(wanted[common].data() - next.data());
    edit.insert = next.substr(start);
  }
  applied_ = std::move(next);
  if (edit.deleteCount > 0 || !edit.insert.empty()) {
    return edit;
  }
  return std::nullopt;
}

}  // namespace zelvo
