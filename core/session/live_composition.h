#pragma once

#include "core/protocol/uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// What has been typed for one live dictation, and the smallest edit at its
// end that turns it into a newer transcript. Characters are grapheme
// clusters, compared by canonical equivalence. An update costs what the
// transcript changed near its end, not its whole length (beyond one pass
// over its bytes). A plain value, confined to the
// pipeline's queue.
class LiveComposition {
public:
  struct Edit {
    int deleteCount = 0;  // characters to erase at the end
    std::string insert;   // then typed
    friend bool operator==(const Edit&, const Edit&) = default;
  };

  // The longest text, in characters, that a composition types.
  static constexpr std::size_t maxLength = 2000;

  explicit LiveComposition(const Uuid& id) : id_(id) {}

  // The edit that brings the typed text to `text` at a newer `revision`;
  // nothing for a stale revision, once finished, or when nothing changes.
  // `commit` finishes the composition (its last edit is still returned).
  std::optional<Edit> update(std::uint64_t revision, std::string_view text, bool commit);

  void abandon() { finished_ = true; }

  const Uuid& id() const { return id_; }
  const std::string& applied() const { return applied_; }
  std::uint64_t revision() const { return revision_; }
  bool finished() const { return finished_; }

private:
  // Line breaks become spaces and carriage returns go.
  static std::string flattened(std::string_view text);

  Uuid id_;
  std::string applied_;
  std::size_t appliedCount_ = 0;  // characters in applied_
  std::uint64_t revision_ = 0;
  bool finished_ = false;
};

}  // namespace zelvo
