/*
 * Writes a display record to the X server and reads it back, so it needs a live server at
 * $DISPLAY. One test follows a full round trip through write, read and erase; the other plants raw
 * property data on the root window and expects read to give nothing. A property outlives the test
 * that set it, so the fixture erases the record afterwards.
 */
#include "app/session/display/phone_display_record.h"

#include "tests/support/x11/x11_test_support.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

class PhoneDisplayRecordTest : public ::testing::Test {
protected:
  void SetUp() override {
    connection_ = testing::connectTo();
    ASSERT_TRUE(connection_) << "no X server at $DISPLAY";
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, so the connection may be null here.
    if (connection_) {
      PhoneDisplayRecord::erase(*connection_);
    }
  }
  // The length is counted in elements of the given format: 5 words are 5 elements at format 32 but
  // 20 at format 8.
  void writeRaw(xcb_atom_t type, std::uint8_t format, const std::vector<std::uint32_t>& words) {
    const xcb_atom_t property = connection_->internAtom("_ZELVO_PHONE_DISPLAY");
    ASSERT_FALSE(connection_->check(
        xcb_change_property_checked(connection_->get(), XCB_PROP_MODE_REPLACE, connection_->root(), property, type,
                                    format, static_cast<std::uint32_t>(words.size() * 32 / format), words.data())));
  }
  std::unique_ptr<X11Connection> connection_;
};

TEST_F(PhoneDisplayRecordTest, ReadsBackWhatWasWritten) {
  PhoneDisplayRecord record;
  record.monitor = 1234;
  record.screenBefore = RandrSize{1920, 1080};
  RandrCrtc left;
  left.id = 63;
  left.x = -1920;  // a negative origin survives the round trip
  left.y = 0;
  left.mode = 0x517;
  left.rotation = XCB_RANDR_ROTATION_ROTATE_90;
  left.outputs = {60, 61};
  record.movedCrtcs = {left};
  ASSERT_FALSE(record.write(*connection_));

  auto read = PhoneDisplayRecord::read(*connection_);
  ASSERT_TRUE(read);
  // Only what the record keeps: the shown size is not among it.
  EXPECT_EQ(*read, record);

  PhoneDisplayRecord::erase(*connection_);
  EXPECT_FALSE(PhoneDisplayRecord::read(*connection_));
}

TEST_F(PhoneDisplayRecordTest, ARecordThatIsNotOursIsIgnored) {
  struct Case {
    const char* what;
    xcb_atom_t type;
    std::uint8_t format;
    std::vector<std::uint32_t> words;
  };
  // Each case spoils one thing. The third announces 5 CRTCs but carries the words of one; the
  // fourth announces 0xffffffff outputs and carries none.
  const std::vector<Case> cases = {
      {"another version", XCB_ATOM_CARDINAL, 32, {2, 1234, 1920, 1080, 0}},
      {"cut short", XCB_ATOM_CARDINAL, 32, {1, 1234, 1920}},
      {"more CRTCs than words", XCB_ATOM_CARDINAL, 32, {1, 1234, 1920, 1080, 5, 63, 0, 0, 1, 1, 0}},
      {"more outputs than words", XCB_ATOM_CARDINAL, 32, {1, 1234, 1920, 1080, 1, 63, 0, 0, 1, 1, 0xffffffff}},
      {"a size beyond 16 bits", XCB_ATOM_CARDINAL, 32, {1, 1234, 70000, 1080, 0}},
      {"not cardinals", XCB_ATOM_ATOM, 32, {1, 1234, 1920, 1080, 0}},
      {"bytes", XCB_ATOM_CARDINAL, 8, {1, 1234, 1920, 1080, 0}},
  };
  for (const Case& c : cases) {
    writeRaw(c.type, c.format, c.words);
    EXPECT_FALSE(PhoneDisplayRecord::read(*connection_)) << c.what;
  }
}

}  // namespace
}  // namespace zelvo
