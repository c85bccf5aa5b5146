#include "app/session/clipboard/clipboard_reader_x11.h"
#include "tests/app/session/clipboard/x11_clipboard_owner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

ClipboardReaderX11::Limits limitsWithin(std::chrono::milliseconds readTimeout) {
  ClipboardReaderX11::Limits limits;
  limits.maxTextBytes = 1'000'000;
  limits.maxPictureBytes = 160'000'000;
  limits.maxPixels = 40'000'000;
  limits.readTimeout = readTimeout;
  return limits;
}

// The owner starts a picture by INCR and then keeps writing into the
// reader's property, each write well within the time for one answer and
// far from any limit of size.
TEST(ClipboardReaderX11Test, AReadEndsAtItsDeadlineWhateverArrives) {
  testing::X11ClipboardOwner owner({"image/png", 16, {QByteArray(16, 'x')}, false, 0ms, true});
  ASSERT_TRUE(owner.owns());
  auto reader = ClipboardReaderX11::open({}, {"image/png"});
  ASSERT_NE(reader, nullptr);

  std::atomic<bool> givenUp{false};
  auto read = std::async(std::launch::async,
                         [&] { return reader->read(limitsWithin(300ms), [&] { return !givenUp.load(); }); });
  // A failure bound: the read is due after 300 ms.
  const bool ended = read.wait_for(10s) == std::future_status::ready;
  givenUp = true;
  ASSERT_TRUE(ended) << "the read went on past its deadline";
  const ForeignClipboard result = read.get();
  const auto* refusal = std::get_if<ForeignRefusal>(&result);
  ASSERT_NE(refusal, nullptr) << "index " << result.index();
  EXPECT_EQ(refusal->reason, "a picture of type image/png did not come from the clipboard's owner in time");
}

}  // namespace
}  // namespace zelvo
