#include "app/session/x11/x11_connection.h"

#include "app/session/x11/x11_monitor_writer.h"
#include "app/session/x11/xlib_display.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using testing::connectTo;

constexpr std::uint8_t badValue = 2;
constexpr std::uint8_t badWindow = 3;
constexpr std::uint8_t badDrawable = 9;

TEST(X11ConnectionTest, AFailedRequestIsReturnedNotFatal) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  // An identifier of this client that names no window.
  const xcb_window_t nowhere = xcb_generate_id(connection->get());

  auto error = connection->check(xcb_map_window_checked(connection->get(), nowhere));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, badWindow);
  EXPECT_EQ(error->majorOpcode, XCB_MAP_WINDOW);
  EXPECT_EQ(error->resource, nowhere);
  EXPECT_NE(error->describe().find("BadWindow"), std::string::npos) << error->describe();

  std::optional<X11Error> replyError;
  auto geometry = connection->reply(xcb_get_geometry_reply, xcb_get_geometry(connection->get(), nowhere), &replyError);
  EXPECT_FALSE(geometry);
  ASSERT_TRUE(replyError);
  EXPECT_EQ(replyError->code, badDrawable);

  // The connection carries on, and no error was left behind as an event.
  EXPECT_FALSE(connection->isBroken());
  EXPECT_FALSE(connection->check(xcb_map_window_checked(connection->get(), connection->root())));
  EXPECT_FALSE(connection->pollEvent());
}

TEST(X11ConnectionTest, NegotiatesTheExtensionsItUses) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  auto randr = connection->extension(X11Extension::randr);
  ASSERT_TRUE(randr);
  EXPECT_TRUE(randr->atLeast(1, 5));
  auto shm = connection->extension(X11Extension::shm);
  ASSERT_TRUE(shm);
  EXPECT_TRUE(shm->atLeast(1, 2));
  auto damage = connection->extension(X11Extension::damage);
  ASSERT_TRUE(damage);
  EXPECT_TRUE(damage->atLeast(1, 1));
  auto xfixes = connection->extension(X11Extension::xfixes);
  ASSERT_TRUE(xfixes);
  EXPECT_TRUE(xfixes->atLeast(2, 0));
  EXPECT_TRUE(connection->extension(X11Extension::xtest));
  // Asked once; the second answer is the cached one.
  EXPECT_EQ(connection->extension(X11Extension::randr)->firstEvent, randr->firstEvent);
}

TEST(X11ConnectionTest, InternsAndNamesAtoms) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  const xcb_atom_t atom = connection->internAtom("zelvo test atom");
  ASSERT_NE(atom, static_cast<xcb_atom_t>(XCB_ATOM_NONE));
  EXPECT_EQ(connection->atomName(atom), "zelvo test atom");
  EXPECT_EQ(connection->internAtom("zelvo test atom", true), atom);
  EXPECT_EQ(connection->internAtom("zelvo atom nobody made", true), static_cast<xcb_atom_t>(XCB_ATOM_NONE));
}

TEST(X11ConnectionTest, OpeningWithoutAServerSaysWhy) {
  std::string failure;
  EXPECT_FALSE(X11Connection::open(testing::unusedDisplay(), &failure));
  EXPECT_NE(failure.find("cannot connect"), std::string::npos) << failure;
}

// Capture, input and the host's checks each open their own connections, on
// their own threads; libXau finds the authority file through a buffer of its
// own that every opening writes.
TEST(X11ConnectionTest, ConnectionsOfBothKindsOpenOnSeveralThreadsAtOnce) {
  constexpr int threadCount = 4;
  std::latch ready(threadCount);
  std::array<bool, threadCount> opened{};
  std::vector<std::thread> threads;
  for (int i = 0; i < threadCount; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      const auto connection = X11Connection::open({});
      const auto display = XlibDisplay::open({});
      opened[i] = connection && display && !connection->isBroken() && !display->sync();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < threadCount; ++i) {
    EXPECT_TRUE(opened[i]) << "thread " << i;
  }
}

TEST(X11MonitorWriterTest, AnXlibErrorIsReturnedAndTheWriterCarriesOn) {
  auto connection = connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  testing::ScreenStateGuard guard(*connection);
  auto writer = X11MonitorWriter::open({});
  ASSERT_TRUE(writer);
  const xcb_atom_t name = connection->internAtom("zelvo monitor never defined");

  // Xlib's default would print this and end the process.
  auto error = writer->deleteMonitor(name);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, badValue);

  // The error stays with the call that caused it.
  X11MonitorSpec definition;
  definition.name = name;
  definition.width = 100;
  definition.height = 100;
  EXPECT_FALSE(writer->setMonitor(definition));
  EXPECT_FALSE(writer->deleteMonitor(name));
}

TEST(X11MonitorWriterTest, ALostServerIsReportedOnBothKindsOfConnection) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  auto connection = connectTo(server.display());
  ASSERT_TRUE(connection);
  auto writer = X11MonitorWriter::open(server.display());
  ASSERT_TRUE(writer);
  const xcb_atom_t name = connection->internAtom("zelvo doomed monitor");

  server.kill();

  auto error = connection->check(xcb_map_window_checked(connection->get(), connection->root()));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->connectionLost);
  EXPECT_TRUE(connection->isBroken());

  X11MonitorSpec definition;
  definition.name = name;
  definition.width = 100;
  definition.height = 100;
  auto lost = writer->setMonitor(definition);
  ASSERT_TRUE(lost);
  EXPECT_TRUE(lost->connectionLost);
  // Still here: Xlib did not end the process.
  auto again = writer->deleteMonitor(name);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->connectionLost);
}

}  // namespace
}  // namespace zelvo
