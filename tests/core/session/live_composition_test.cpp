#include "core/session/live_composition.h"

#include <gtest/gtest.h>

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
