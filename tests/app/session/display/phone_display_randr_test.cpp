/*
 * Drives PhoneDisplay against a real X server and checks the outcome through a second, independent
 * connection: monitors, screen size, output origin and the stored record. The fixture's tests
 * share the server at $DISPLAY and expect it to begin as one 1920x1080 output at 0,0, so a test
 * that leaves a display behind would upset the next. Log lines are captured where the log is the
 * only sign of why something failed or was cleaned up. The last tests use servers of their own, or
 * none, to cover the cases where no display can be made.
 */
#include "app/session/display/phone_display_randr.h"

#include "app/session/display/phone_display_record.h"
#include "app/session/x11/x11_monitors.h"
#include "core/protocol/diag.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zelvo {
namespace {

using testing::connectTo;
using testing::ScreenStateGuard;

// Collects what Diag::log writes while it lives.
class LogCapture {
public:
  // Puts its own sinks in place of the current ones and keeps those for the destructor. The stream
  // goes to a temporary file, while the system log callback fills lines_. The callback holds this,
  // so the object must stay where it was built.
  LogCapture() {
    Diag::Sinks sinks;
    sinks.stream = std::tmpfile();
    sinks.systemLog = [this](const std::string& line) { lines_.push_back(line); };
    // Copied before sinks is moved away, so that the destructor can close the file.
    stream_ = sinks.stream;
    previous_ = Diag::replaceSinksForTesting(std::move(sinks));
  }
  ~LogCapture() {
    // The old sinks go back first; closing the file before that would leave the log with a closed
    // stream.
    Diag::replaceSinksForTesting(previous_);
    std::fclose(stream_);
  }
  // Matches a whole line, not a part of one.
  bool has(const std::string& line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }
  const std::vector<std::string>& lines() const { return lines_; }

private:
  std::vector<std::string> lines_;
  std::FILE* stream_ = nullptr;
  Diag::Sinks previous_;
};

class PhoneDisplayTest : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so the tests can rely on the
  // connection and on the starting layout.
  void SetUp() override {
    connection_ = connectTo();
    ASSERT_TRUE(connection_) << "no X server at $DISPLAY";
    guard_ = std::make_unique<ScreenStateGuard>(*connection_);
    screenAtom_ = connection_->internAtom("screen", true);
    ASSERT_EQ(screenSize(), (RandrSize{1920, 1080}));
    ASSERT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0}));
  }

  // Asks the server afresh on each call, so it sees changes made through PhoneDisplay's
  // connection. No answer gives an empty size, which matches none of the expected ones.
  RandrSize screenSize() { return RandrScreen(*connection_).size().value_or(RandrSize{}); }
  // Where the test server's one output scans out from.
  std::pair<int, int> crtcOrigin() {
    auto layout = RandrScreen(*connection_).layout();
    for (const RandrCrtc& crtc : layout ? layout->crtcs : std::vector<RandrCrtc>{}) {
      if (crtc.enabled()) {
        return {crtc.x, crtc.y};
      }
    }
    // No enabled output, or no layout at all: an origin that no test expects.
    return {-1, -1};
  }
  std::optional<X11Monitor> monitor(std::uint32_t id) {
    auto monitors = queryMonitors(*connection_);
    return monitors ? findMonitor(*monitors, id) : std::nullopt;
  }

  std::unique_ptr<X11Connection> connection_;
  // Declared after connection_, so it is destroyed first, while the connection it was given is
  // still open.
  std::unique_ptr<ScreenStateGuard> guard_;
  xcb_atom_t screenAtom_ = XCB_ATOM_NONE;
};

TEST_F(PhoneDisplayTest, CreatesANamedMonitorBesideTheScreenAndRemovesIt) {
  LogCapture log;
  PhoneDisplay phone;
  const auto id = phone.create("Pixel display", 832, 640);
  ASSERT_TRUE(id);
  // A display's id is the atom of its name, which is how the tests find its monitor from another
  // connection.
  EXPECT_EQ(*id, connection_->internAtom("Pixel display", true));
  EXPECT_EQ(phone.display(), id);
  EXPECT_FALSE(phone.exclusive());
  EXPECT_TRUE(log.has("phone display " + std::to_string(*id) + " 832x640@2x"));

  auto created = monitor(*id);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->label, "Pixel display");
  // The display starts at the old right edge, x = 1920, and aligns with the top.
  EXPECT_EQ(displayInfo(*created).bounds, (Rect{1920, 0, 832, 640}));
  EXPECT_EQ(created->width, 832u) << "one pixel per point";
  // 832 x 640 pixels on 192 x 148 mm comes to about 110 pixels per inch.
  EXPECT_EQ(created->widthMm, 192u);
  EXPECT_EQ(created->heightMm, 148u);
  EXPECT_TRUE(created->outputs.empty());
  // The screen grows only in width, to 2752; a height of 640 fits within the existing 1080.
  EXPECT_EQ(screenSize(), (RandrSize{1920 + 832, 1080}));
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0})) << "the real output is untouched";
  const auto online = onlineDisplayIDs();
  EXPECT_EQ(online, (std::vector<std::uint32_t>{screenAtom_, *id}));
  EXPECT_TRUE(PhoneDisplayRecord::read(*connection_));

  phone.release();
  EXPECT_FALSE(phone.display());
  EXPECT_FALSE(monitor(*id));
  EXPECT_EQ(screenSize(), (RandrSize{1920, 1080}));
  EXPECT_FALSE(PhoneDisplayRecord::read(*connection_));
  EXPECT_EQ(onlineDisplayIDs(), (std::vector<std::uint32_t>{screenAtom_}));
}

TEST_F(PhoneDisplayTest, ANewDisplayReplacesTheOldOne) {
  PhoneDisplay phone;
  const auto first = phone.create("Pixel display", 832, 640);
  ASSERT_TRUE(first);
  const auto second = phone.create("Tablet display", 1386, 640);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(monitor(*first));
  auto replacement = monitor(*second);
  ASSERT_TRUE(replacement);
  // Again at x = 1920 and not at 2752: the first display is gone before the second is placed.
  EXPECT_EQ(displayInfo(*replacement).bounds, (Rect{1920, 0, 1386, 640}));
  EXPECT_EQ(screenSize(), (RandrSize{1920 + 1386, 1080}));
}

TEST_F(PhoneDisplayTest, ExclusiveModeShowsTheDisplayOnTheOutputsAndRestoresThem) {
  PhoneDisplay phone;
  const auto id = phone.create("Pixel display", 832, 640);
  ASSERT_TRUE(id);

  phone.setExclusive(true);
  EXPECT_TRUE(phone.exclusive());
  // The output is moved to scan out from where the phone display lies. Its mode is still 1920
  // wide, so the screen must reach 1920 + 1920 = 3840.
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{1920, 0}));
  // The output's 1920 x 1080 mode now starts at the display's origin.
  EXPECT_EQ(screenSize(), (RandrSize{3840, 1080}));
  EXPECT_EQ(phone.mirrored(), (std::vector<std::uint32_t>{screenAtom_}));

  // If a repeated call took the present origin as the one to restore, the output would come back
  // to 1920 instead of 0 below.
  phone.setExclusive(true);  // already on: nothing changes
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{1920, 0}));
  EXPECT_EQ(phone.mirrored(), (std::vector<std::uint32_t>{screenAtom_}));

  phone.setExclusive(false);
  EXPECT_FALSE(phone.exclusive());
  EXPECT_TRUE(phone.mirrored().empty());
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0}));
  // The width shrinks from 3840 back to 2752, just enough for the output and the display side by
  // side.
  EXPECT_EQ(screenSize(), (RandrSize{1920 + 832, 1080}));
  EXPECT_TRUE(monitor(*id)) << "leaving exclusive mode keeps the display";
}

TEST_F(PhoneDisplayTest, CreatingOrRemovingInExclusiveModeRestoresTheOutputsFirst) {
  PhoneDisplay phone;
  ASSERT_TRUE(phone.create("Pixel display", 832, 640));
  phone.setExclusive(true);
  ASSERT_EQ(crtcOrigin(), (std::pair<int, int>{1920, 0}));

  // The same name with a new size, asked for while the output is still moved. The output returns
  // to 0,0 and the screen becomes 1920 + 960 = 2880 wide; exclusive mode does not carry over to
  // the new display.
  const auto replacement = phone.create("Pixel display", 960, 640);
  ASSERT_TRUE(replacement);
  EXPECT_FALSE(phone.exclusive());
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(screenSize(), (RandrSize{1920 + 960, 1080}));

  phone.setExclusive(true);
  ASSERT_EQ(crtcOrigin(), (std::pair<int, int>{1920, 0}));
  phone.release();
  EXPECT_FALSE(phone.exclusive());
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(screenSize(), (RandrSize{1920, 1080}));
  EXPECT_FALSE(monitor(*replacement));
}

TEST_F(PhoneDisplayTest, ExclusiveModeWithoutADisplayDoesNothing) {
  PhoneDisplay phone;
  phone.setExclusive(true);
  EXPECT_FALSE(phone.exclusive());
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0}));
  phone.setExclusive(false);
  EXPECT_FALSE(phone.exclusive());
}

TEST_F(PhoneDisplayTest, DestroyingItRemovesTheDisplay) {
  // Kept outside the block so that the monitor can still be looked up once the PhoneDisplay is
  // destroyed.
  std::optional<std::uint32_t> id;
  {
    PhoneDisplay phone;
    id = phone.create("Pixel display", 832, 640);
    ASSERT_TRUE(id);
    phone.setExclusive(true);
  }
  EXPECT_FALSE(monitor(*id));
  EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(screenSize(), (RandrSize{1920, 1080}));
}

TEST_F(PhoneDisplayTest, ADisplayLeftByAnEarlierRunIsRemovedAtStart) {
  // The second round starts from what the first one cleaned up, so its checks also need that
  // cleanup to have been complete.
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "left in exclusive mode" : "left plain");
    // The earlier run ends without cleaning up, as a crash would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child builds a PhoneDisplay of its own and leaves through _exit, which runs no
    // destructors, so the display stays on the server. It reports by exit status alone, since a
    // test assertion failing in the child would not reach the parent.
    if (child == 0) {
      PhoneDisplay earlier;
      const bool made = earlier.create("Stale display", 832, 640).has_value();
      if (made && exclusive) {
        earlier.setExclusive(true);
      }
      ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const xcb_atom_t stale = connection_->internAtom("Stale display", true);
    // Proves that there is something to remove; without this the checks below could pass on an
    // untouched server.
    ASSERT_TRUE(monitor(stale)) << "the earlier run left its display";
    ASSERT_NE(screenSize(), (RandrSize{1920, 1080}));

    LogCapture log;
    // Construction alone does the cleanup, as create() is never called here. The log capture has
    // to exist before this line to see the message.
    PhoneDisplay fresh;
    EXPECT_FALSE(monitor(stale));
    EXPECT_EQ(crtcOrigin(), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(screenSize(), (RandrSize{1920, 1080}));
    EXPECT_FALSE(PhoneDisplayRecord::read(*connection_));
    EXPECT_TRUE(log.has("removed a virtual display left by an earlier run"));
    EXPECT_FALSE(fresh.display());
  }
}

// "screen" is the name of the monitor the server made for its own output. Creating a display of
// that name must fail without removing that monitor or growing the screen.
TEST_F(PhoneDisplayTest, AMonitorOfThatNameThatIsNotOursIsLeftAlone) {
  PhoneDisplay phone;
  LogCapture log;
  EXPECT_FALSE(phone.create("screen", 832, 640));
  EXPECT_TRUE(log.has("virtual display failed"));
  EXPECT_EQ(screenSize(), (RandrSize{1920, 1080}));
  auto screen = monitor(screenAtom_);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->automatic);
}

TEST(PhoneDisplayUnavailableTest, ServersThatCannotHostItGiveNone) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  // The first server's screen cannot become wider than the 1920 it starts with; the second is
  // large but lacks the extension that monitors depend on.
  const std::vector<Case> cases = {
      {"no room to grow", {"-screen", "0", "1920x1080x24"}},
      {"no RandR", {"-screen", "0", "4096x2304x24", "-extension", "RANDR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::XvfbProcess server(c.arguments);
    ASSERT_TRUE(server.running());
    LogCapture log;
    PhoneDisplay phone(PhoneDisplay::Options{server.display()});
    EXPECT_FALSE(phone.create("Pixel display", 832, 640));
    EXPECT_FALSE(phone.display());
    EXPECT_TRUE(log.has("virtual display unavailable"));
    // With no display made, exclusive mode must stay off here as well.
    phone.setExclusive(true);
    EXPECT_FALSE(phone.exclusive());

    auto connection = connectTo(server.display());
    ASSERT_TRUE(connection);
    // A core protocol request, because the second server could not answer a RandR one.
    auto geometry = connection->reply(xcb_get_geometry_reply, xcb_get_geometry(connection->get(), connection->root()));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, c.arguments[2] == "1920x1080x24" ? 1920 : 4096);
    EXPECT_FALSE(PhoneDisplayRecord::read(*connection));
  }
}

// With nothing to connect to, creation fails with the same log line as above, and listing the
// displays gives an empty list.
TEST(PhoneDisplayUnavailableTest, NoServerGivesNone) {
  LogCapture log;
  PhoneDisplay phone(PhoneDisplay::Options{testing::unusedDisplay()});
  EXPECT_FALSE(phone.create("Pixel display", 832, 640));
  EXPECT_TRUE(log.has("virtual display unavailable"));
  EXPECT_TRUE(onlineDisplayIDs(testing::unusedDisplay()).empty());
}

}  // namespace
}  // namespace zelvo
