#include "core/session/live_composition.h"

#include "core/session/grapheme_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using Edit = LiveComposition::Edit;

struct Step {
  std::uint64_t revision;
  std::string text;
  bool commit;
  std::optional<Edit> edit;
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  bool finishedAfter;
};

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

TEST(LiveCompositionTest, TranscriptsBecomeMinimalEdits) {
  const std::string e_acute = "\xC3\xA9";       // precomposed
  const std::string e_combining = "e\xCC\x81";  // e + U+0301
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const SequenceCase cases[] = {
      {"revision 0 is stale at the start", {{0, "hello", false, std::nullopt}}, false},
      {"growth, correction, repeat and catch-up",
       {{1, "hello", false, Edit{0, "hello"}},
        {2, "help", false, Edit{2, "p"}},
        {2, "help!", false, std::nullopt},
        {3, "help", false, std::nullopt},
        {4, "help me", true, Edit{0, " me"}},
        {5, "help me now", false, std::nullopt}},
       true},
      {"a stale commit does not finish", {{3, "abc", false, Edit{0, "abc"}}, {2, "abc", true, std::nullopt}}, false},
      {"emptied transcript erases everything", {{1, "abc", false, Edit{0, "abc"}}, {2, "", false, Edit{3, ""}}}, false},
      {"line feed typed as a space, carriage return removed", {{1, "a\r\nb\rc\nd", false, Edit{0, "a bc d"}}}, false},
      {"canonically equivalent characters need no edit",
       {{1, "caf" + e_acute, false, Edit{0, "caf" + e_acute}}, {2, "caf" + e_combining + "s", false, Edit{0, "s"}}},
       false},
      {"a combining accent changes the whole character",
       {{1, "cafe", false, Edit{0, "cafe"}}, {2, "caf" + e_combining, false, Edit{1, e_combining}}},
       false},
      {"an emoji sequence is one character",
       {{1, "x" + family, false, Edit{0, "x" + family}}, {2, "x", false, Edit{1, ""}}},
       false},
      {"only the first 2000 characters are typed",
       {{1, repeated("a", 2500), false, Edit{0, repeated("a", 2000)}}, {2, repeated("a", 2600), false, std::nullopt}},
       false},
      {"the limit counts characters, not bytes",
       {{1, repeated(e_combining, 2001), false, Edit{0, repeated(e_combining, 2000)}}},
       false},
      {"a joiner where a zero-width space was joins the letter before it",
       {{1, "a\xE2\x80\x8B", false, Edit{0, "a\xE2\x80\x8B"}}, {2, "a\xE2\x80\x8D", false, Edit{2, "a\xE2\x80\x8D"}}},
       false},
      {"commit with unchanged text finishes without an edit",
       {{1, "ok", false, Edit{0, "ok"}}, {2, "ok", true, std::nullopt}},
       true},
  };
  const Uuid id = *Uuid::parse("11111111-2222-3333-4444-555555555555");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveComposition composition(id);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      EXPECT_EQ(composition.update(step.revision, step.text, step.commit), step.edit);
    }
    EXPECT_EQ(composition.finished(), c.finishedAfter);
  }
}

// The edit by its definition: the whole typed text against the whole new
// transcript, character by character.
std::optional<Edit> editByDefinition(const std::string& typed, const std::string& transcript, std::string& applied) {
  std::string flat;
  for (char c : transcript) {
    if (c != '\r') {
      flat.push_back(c == '\n' ? ' ' : c);
    }
  }
  const std::string next(GraphemeText::prefix(flat, LiveComposition::maxLength));
  const auto before = GraphemeText::characters(typed);
  const auto after = GraphemeText::characters(next);
  std::size_t common = 0;
  while (common < before.size() && common < after.size() &&
         GraphemeText::canonicallyEqual(before[common], after[common])) {
    ++common;
  }
  Edit edit{static_cast<int>(before.size() - common), ""};
  for (std::size_t i = common; i < after.size(); ++i) {
    edit.insert += after[i];
  }
  applied = next;
  if (edit.deleteCount == 0 && edit.insert.empty()) {
    return std::nullopt;
  }
  return edit;
}

// Only the end of the text is looked at again; the edits must still be the
// ones that comparing whole texts gives, also where a change reaches back
// into the character before it (a combining accent, a joined emoji, a second
// flag letter) and at the length limit.
TEST(LiveCompositionTest, EditsMatchTheWholeTextComparisonForEveryKindOfChange) {
  const std::vector<std::string> fragments = {
      "a",
      "b",
      " ",
      "\n",
      "\r",
      "\xC3\xA9",  // é precomposed
      "e",
      "\xCC\x81",      // a combining acute on its own
      "\xE5\xAD\x97",  // 字
      "\xF0\x9F\x91\xA8",
      "\xE2\x80\x8D",
      "\xF0\x9F\x91\xA9",  // man, joiner, woman
      "\xF0\x9F\x87\xAB",
      "\xF0\x9F\x87\xB7",  // regional indicators F and R
  };
  std::uint64_t seed = 12345;
  const auto random = [&seed](std::size_t below) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>((seed >> 33) % below);
  };
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    LiveComposition composition(Uuid{});
    std::string transcript;
    std::string expectedApplied;
    for (std::uint64_t revision = 1; revision <= 60; ++revision) {
      // Mostly growth at the end, sometimes a correction of the last few
      // bytes or a jump past the length limit.
      const std::size_t kind = random(10);
      if (kind < 6) {
        for (std::size_t n = random(4) + 1; n > 0; --n) {
          transcript += fragments[random(fragments.size())];
        }
      } else if (kind < 9) {
        transcript.resize(transcript.size() - std::min(transcript.size(), random(12)));
        transcript += fragments[random(fragments.size())];
      } else {
        transcript += std::string(random(2) == 0 ? 700 : 3, 'x');
      }
      const std::string typed = expectedApplied;
      const auto expected = editByDefinition(typed, transcript, expectedApplied);
      SCOPED_TRACE("revision " + std::to_string(revision));
      ASSERT_EQ(composition.update(revision, transcript, false), expected);
      ASSERT_EQ(composition.applied(), expectedApplied);
    }
  }
}

TEST(LiveCompositionTest, RevisionFollowsEveryNewerUpdate) {
  LiveComposition composition(Uuid{});
  composition.update(1, "help", false);
  EXPECT_EQ(composition.update(3, "help", false), std::nullopt);
  EXPECT_EQ(composition.revision(), 3u);
  EXPECT_EQ(composition.update(3, "helps", false), std::nullopt);
  EXPECT_EQ(composition.applied(), "help");
}

TEST(LiveCompositionTest, AbandonedCompositionProducesNothing) {
  LiveComposition composition(Uuid{});
  composition.update(1, "draft", false);
  composition.abandon();
  EXPECT_TRUE(composition.finished());
  EXPECT_EQ(composition.update(2, "drafted", false), std::nullopt);
  EXPECT_EQ(composition.applied(), "draft");
}

}  // namespace
}  // namespace zelvo
