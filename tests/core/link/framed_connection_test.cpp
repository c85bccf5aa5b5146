/*
 * Drives a FramedConnection over a fake network connection and checks what it reports through
 * onReady, onFrame and onClosed. Tests act as the network: they deliver states, complete reads or
 * messages, and complete or hold sends. Bytes coming in are joined and split into length-prefixed
 * frames, while payloads going out gain the same prefix. The connection and the fake are used on
 * one serial queue, and the fixture's callbacks record into members that the test compares once
 * the queued work is done. Parameterized suites cover chunking, ways to end, readiness and
 * WebSocket closes.
 */
#include "core/link/framed_connection.h"

#include "core/protocol/frame_codec.h"
#include "core/protocol/serial_queue.h"
#include "tests/support/fake_network_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using Kind = NetworkConnection::Kind;
using Opcode = NetworkConnection::Opcode;
using StateKind = NetworkConnection::StateKind;

// The encoded form is a 4-byte length followed by the payload, so record("a") is 5 bytes long.
Bytes record(const std::string& payload) { return FrameCodec::encode(bytesFrom(payload)); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Builds only the length prefix, highest byte first, so a test can announce a payload without
// supplying it. For example, header(17) gives 0, 0, 0, 17.
Bytes header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Holds one connection with its fake and collects what the callbacks report. Touch framed and fake
// only inside on(), which runs the work on the queue the connection was created with.
class FramedConnectionTest : public ::testing::Test {
protected:
  // Blocks until the work has run and hands back its result, which lets assertions use values read
  // on the queue.
  template <typename F>
  auto on(F&& work) {
    return queue->sync(std::forward<F>(work));
  }

  // Releases both objects on their queue. Left to the member destructors, they would be destroyed
  // on the test's thread instead.
  ~FramedConnectionTest() override {
    queue->sync([this] {
      framed.reset();
      fake.reset();
    });
  }
  // Lets work posted so far (and what it posts in turn, once) run.
  void settle() {
    on([] {});
    // The first empty job waits behind work already queued; this one waits behind what that work
    // posted.
    on([] {});
  }

  // Creates the pair and starts it in one queued job. The callbacks are set before start(), so no
  // event can come before there is somewhere to record it.
  void make(Kind kind, bool waitForRelayReady = false, std::int64_t limit = 1024,
            std::chrono::steady_clock::duration closeLinger = std::chrono::seconds(2)) {
    on([&] {
      fake = std::make_shared<FakeNetworkConnection>(queue->executor(), kind);
      framed = FramedConnection::create(fake, queue, waitForRelayReady, limit, closeLinger);
      framed->onReady = [this] { ++readies; };
      framed->onFrame = [this](Bytes frame) { frames.push_back(stringFrom(frame)); };
      framed->onClosed = [this](std::optional<LinkError> error) { closes.push_back(error); };
      framed->start();
    });
  }

  // Brings the connection to ready and feeds one chunk the way its kind
  // reads it.
  void feed(const Bytes& chunk) {
    on([&] {
      // A stream completes a raw read with arbitrary bytes, while a WebSocket gets the same bytes
      // as one binary message. Both must lead to the same frames.
      if (fake->kind() == Kind::stream) {
        fake->completeRead(chunk);
      } else {
        fake->completeMessage(Opcode::binary, chunk);
      }
    });
  }

  // Declared before the objects that use it, so it is destroyed after them.
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.test.framed");
  std::shared_ptr<FakeNetworkConnection> fake;
  std::shared_ptr<FramedConnection> framed;
  int readies = 0;
  std::vector<std::string> frames;
  // Has one entry for each onClosed call. An empty optional inside it is a reported end without an
  // error, which differs from an empty vector, where no end was reported.
  std::vector<std::optional<LinkError>> closes;
};

// The chunks are raw bytes with length prefixes, and expected holds the bare payloads. The name
// becomes part of the test name.
struct ChunkCase {
  std::string name;
  std::vector<Bytes> chunks;
  std::vector<std::string> expected;
};

std::vector<ChunkCase> chunkCases() {
  Bytes hello = record("hello");
  std::vector<Bytes> byteByByte;
  // Four prefix bytes and five letters give nine reads, so both the prefix and the payload have to
  // be collected across reads.
  for (auto byte : hello) {
    byteByByte.push_back(Bytes{byte});
  }
  // The sizes are 5, 6 and 7 bytes. The first read takes 13 of these 18, ending in the middle of
  // the third prefix.
  Bytes three = concat({record("a"), record("bb"), record("ccc")});
  // Two whole records and the first two bytes of the third in one read.
  Bytes firstPart(three.begin(), three.begin() + 5 + 6 + 2);
  Bytes rest(three.begin() + 5 + 6 + 2, three.end());
  // An empty record and an empty read differ: a prefix of zero delivers one empty frame, while a
  // read without bytes delivers none.
  return {
      {"OneRecordPerRead", {record("abc")}, {"abc"}},
      {"RecordSplitIntoSingleBytes", byteByByte, {"hello"}},
      {"RecordsCoalescedAndSplit", {firstPart, rest}, {"a", "bb", "ccc"}},
      {"EmptyRecord", {header(0)}, {""}},
      {"EmptyReadDeliversNothing", {Bytes{}}, {}},
      {"HeaderSplitAcrossReads", {Bytes{0, 0}, Bytes{0, 2, 'h'}, Bytes{'i'}}, {"hi"}},
  };
}

// Runs each chunk case over both kinds, which makes 2 times 6 tests.
class FramedConnectionChunkTest : public FramedConnectionTest,
                                  public ::testing::WithParamInterface<std::tuple<Kind, ChunkCase>> {};

TEST_P(FramedConnectionChunkTest, DeliversWholeFramesInOrder) {
  const auto& [kind, chunkCase] = GetParam();
  make(kind);
  on([&] { fake->deliverState(StateKind::ready); });
  for (const auto& chunk : chunkCase.chunks) {
    // A chunk can only be taken by an open read, so this also proves that the loop asked again
    // after the chunk before.
    ASSERT_TRUE(on([&] { return fake->hasPendingRead(); }));
    feed(chunk);
  }
  EXPECT_EQ(frames, chunkCase.expected);
  EXPECT_TRUE(closes.empty());
  // The loop keeps reading after every chunk.
  EXPECT_TRUE(on([&] { return fake->hasPendingRead(); }));
  if (kind == Kind::stream) {
    EXPECT_EQ(on([&] { return fake->lastReadMaximum(); }), FramedConnection::maxReadLength);
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, FramedConnectionChunkTest,
                         ::testing::Combine(::testing::Values(Kind::stream, Kind::webSocket),
                                            ::testing::ValuesIn(chunkCases())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Kind::stream ? "Tcp" : "WebSocket") +
                                  std::get<1>(info.param).name;
                         });

// The limit counts the payload alone: the 16 letters pass although the record is 20 bytes with its
// prefix.
TEST_F(FramedConnectionTest, FrameOfExactlyTheLimitIsDelivered) {
  make(Kind::stream, false, 16);
  on([&] { fake->deliverState(StateKind::ready); });
  feed(record(std::string(16, 'x')));
  EXPECT_EQ(frames, std::vector<std::string>{std::string(16, 'x')});
  EXPECT_TRUE(closes.empty());
}

// The prefix announcing 17 bytes is enough to end the connection; no payload has to arrive. The
// complete record "first" came in the same read and is dropped with it.
TEST_F(FramedConnectionTest, HeaderOverTheLimitEndsTheConnectionAndDropsThatReadsFrames) {
  make(Kind::stream, false, 16);
  on([&] { fake->deliverState(StateKind::ready); });
  feed(concat({record("first"), header(17)}));
  EXPECT_TRUE(frames.empty());
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], LinkError::protocolError("oversized frame"));
  EXPECT_EQ(on([&] { return fake->cancels(); }), 1);
}

TEST_F(FramedConnectionTest, FinishingInsideOnFrameStopsTheRestOfTheRead) {
  make(Kind::stream);
  on([&] {
    // Replaces the fixture's callback with one that ends the connection from inside the delivery.
    // "two" and "three" are already in the same chunk and must not follow.
    framed->onFrame = [this](Bytes frame) {
      frames.push_back(stringFrom(frame));
      framed->finish(LinkError::closed(CloseReason::hostStopped));
    };
    fake->deliverState(StateKind::ready);
  });
  feed(concat({record("one"), record("two"), record("three")}));
  EXPECT_EQ(frames, std::vector<std::string>{"one"});
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], LinkError::closed(CloseReason::hostStopped));
  EXPECT_FALSE(on([&] { return fake->hasPendingRead(); }));
}

// The script plays what happens to a ready connection. An empty expected value means that onClosed
// is called without an error.
struct EndCase {
  std::string name;
  std::function<void(FramedConnection&, FakeNetworkConnection&)> script;
  std::optional<LinkError> expected;
};

class FramedConnectionEndTest : public FramedConnectionTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FramedConnectionEndTest, ReportsTheEndOnceWithTheFirstCause) {
  make(Kind::stream);
  on([&] { fake->deliverState(StateKind::ready); });
  on([&] { GetParam().script(*framed, *fake); });
  // Lets work posted by the script finish, so that the late events below meet a connection that
  // has already ended.
  settle();
  // Whatever arrives afterwards is not delivered and reports nothing.
  on([&] {
    // Three more possible causes, from the read, the state and the owner. None may add a second
    // report or replace the first cause.
    fake->completeRead(record("late"));
    fake->deliverState(StateKind::cancelled);
    framed->finish(LinkError::timeout());
  });
  settle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], GetParam().expected);
  EXPECT_TRUE(frames.empty());
  // An ended connection has dropped its callbacks, so it no longer keeps alive what they captured.
  on([&] {
    EXPECT_FALSE(framed->onReady);
    EXPECT_FALSE(framed->onFrame);
    EXPECT_FALSE(framed->onClosed);
  });
}

// Each row pairs an event with the error it is mapped to. A failed read counts as a plain close, a
// failed state as an unreachable host with the error's text, and a refused connection ends at once
// although its state is only waiting.
INSTANTIATE_TEST_SUITE_P(
    Ends, FramedConnectionEndTest,
    ::testing::Values(
        EndCase{"CloseThenErrorThenDeadline",
                [](FramedConnection& framed, FakeNetworkConnection&) {
                  framed.finish(LinkError::closed(CloseReason::revoked));
                  framed.finish(LinkError::protocolError("bad record"));
                  framed.finish(LinkError::timeout());
                },
                LinkError::closed(CloseReason::revoked)},
        EndCase{"PeerEndedTheStream",
                [](FramedConnection&, FakeNetworkConnection& fake) { fake.completeRead({}, true); },
                LinkError::closed()},
        EndCase{"ReadError",
                [](FramedConnection&, FakeNetworkConnection& fake) {
                  fake.completeRead({}, false, ConnectionError::posix(ECONNRESET));
                },
                LinkError::closed()},
        EndCase{"CancelledByTheNetwork",
                [](FramedConnection&, FakeNetworkConnection& fake) { fake.deliverState(StateKind::cancelled); },
                std::nullopt},
        EndCase{"FailedState",
                [](FramedConnection&, FakeNetworkConnection& fake) {
                  fake.deliverState(StateKind::failed, ConnectionError{ConnectionError::Domain::tls, 1, "bad cert"});
                },
                LinkError::hostUnreachable("bad cert")},
        EndCase{"WaitingRefused",
                [](FramedConnection&, FakeNetworkConnection& fake) {
                  fake.deliverState(StateKind::waiting, ConnectionError::posix(ECONNREFUSED));
                },
                LinkError::hostUnreachable("not sharing")},
        // The peer hangs up on our last record before its send completes:
        // the end is still the one this side chose.
        EndCase{"PeerEndedDuringOurClose",
                [](FramedConnection& framed, FakeNetworkConnection& fake) {
                  // The argument is evaluated first, so finishWhenSent has noted the cause before
                  // the send starts. The fake holds the send, and the end of the stream arrives
                  // while it is still open; on its own it would report closed() without a reason.
                  framed.send(bytesFrom("bye"), framed.finishWhenSent(LinkError::closed(CloseReason::hostStopped)));
                  fake.completeRead({}, true);
                },
                LinkError::closed(CloseReason::hostStopped)},
        EndCase{"ResetDuringOurRefusal",
                [](FramedConnection& framed, FakeNetworkConnection& fake) {
                  // The same rule for a failing state: the refusal already chosen wins over the
                  // reset.
                  framed.send(bytesFrom("no"), framed.finishWhenSent(LinkError::trustRejected(AuthFailure::busy)));
                  fake.deliverState(StateKind::failed, ConnectionError::posix(ECONNRESET));
                },
                LinkError::trustRejected(AuthFailure::busy)}),
    [](const auto& info) { return info.param.name; });

// Three sends wait in the fake and are completed in order, the second with an error. Each
// completion gets the result of its own send.
TEST_F(FramedConnectionTest, SendFramesThePayloadAndReportsTheNetworksResult) {
  make(Kind::stream);
  std::vector<std::optional<ConnectionError>> results;
  on([&] {
    fake->deliverState(StateKind::ready);
    framed->send(bytesFrom("abc"), [&](std::optional<ConnectionError> error) { results.push_back(error); });
    framed->send(bytesFrom(""), [&](std::optional<ConnectionError> error) { results.push_back(error); });
    // A payload in pieces is one record of the pieces in order.
    framed->sendPieces({bytesFrom("de"), {}, bytesFrom("f")},
                       [&](std::optional<ConnectionError> error) { results.push_back(error); });
  });
  on([&] {
    // Inside the lambda a failed ASSERT leaves only the lambda, which is why the number of results
    // is asserted again outside.
    ASSERT_EQ(fake->sent().size(), 3u);
    EXPECT_EQ(fake->sent()[0].bytes, record("abc"));
    // An empty payload is still a record, sent as a prefix of zero.
    EXPECT_EQ(fake->sent()[1].bytes, header(0));
    EXPECT_EQ(fake->sent()[2].bytes, record("def"));
    fake->completeNextSend();
    fake->completeNextSend(ConnectionError::posix(EPIPE));
    fake->completeNextSend();
  });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(results[1], ConnectionError::posix(EPIPE));
  EXPECT_FALSE(results[2]);
  // A send error belongs to that send only: the connection goes on.
  EXPECT_TRUE(closes.empty());
}

// Once finished, both ways of sending drop the payload and its completion. Callers must not wait
// for that completion or rely on it to release anything.
TEST_F(FramedConnectionTest, SendAfterFinishSendsNothingAndNeverCompletes) {
  make(Kind::stream);
  bool completed = false;
  on([&] {
    fake->deliverState(StateKind::ready);
    framed->finish(std::nullopt);
    framed->send(bytesFrom("late"), [&](std::optional<ConnectionError>) { completed = true; });
    framed->sendPieces({bytesFrom("la"), bytesFrom("te")}, [&](std::optional<ConnectionError>) { completed = true; });
  });
  settle();
  EXPECT_TRUE(on([&] { return fake->sent().empty(); }));
  EXPECT_FALSE(completed);
}

// Handing the payload to the network is not enough to end the connection. While the send is held
// there is no report and no cancel; its completion brings both.
TEST_F(FramedConnectionTest, FinishWhenSentEndsOnlyAfterTheRecordLeft) {
  make(Kind::webSocket);
  on([&] {
    fake->deliverState(StateKind::ready);
    framed->send(bytesFrom("refusal"), framed->finishWhenSent(LinkError::trustRejected(AuthFailure::busy)));
  });
  settle();
  EXPECT_TRUE(closes.empty());
  EXPECT_EQ(on([&] { return fake->cancels(); }), 0);
  on([&] {
    ASSERT_EQ(fake->sent().size(), 1u);
    EXPECT_EQ(fake->sent()[0].opcode, Opcode::binary);
    EXPECT_EQ(fake->sent()[0].bytes, record("refusal"));
    fake->completeNextSend(ConnectionError::posix(EPIPE));  // the result is ignored
  });
  settle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], LinkError::trustRejected(AuthFailure::busy));
  EXPECT_EQ(on([&] { return fake->cancels(); }), 1);
}

// A peer that stops reading would otherwise keep the connection open for good. The linger, 50
// milliseconds here, ends it with the chosen cause while the send is still held.
TEST_F(FramedConnectionTest, FinishWhenSentEndsAfterTheLingerWhenTheRecordNeverLeaves) {
  make(Kind::stream, false, 1024, std::chrono::milliseconds(50));
  on([&] {
    fake->deliverState(StateKind::ready);
    framed->send(bytesFrom("bye"), framed->finishWhenSent(LinkError::closed(CloseReason::revoked)));
  });
  // The peer never takes the record: the send stays held.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The 20 seconds only keep a broken build from hanging. The list is read on the queue because
  // the callback writes to it there.
  while (on([&] { return closes.empty(); }) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], LinkError::closed(CloseReason::revoked));
  EXPECT_EQ(on([&] { return fake->cancels(); }), 1);
  EXPECT_EQ(on([&] { return fake->heldSends(); }), 1u);
  // The record's own completion, should it still come, changes nothing.
  on([&] { fake->completeNextSend(); });
  settle();
  EXPECT_EQ(closes.size(), 1u);
}

// The completion may outlive the connection it was made for. Calling it then must neither report
// an end nor cancel a second time.
TEST_F(FramedConnectionTest, FinishWhenSentAfterReleaseDoesNothing) {
  make(Kind::stream);
  NetworkConnection::SendCompletion completion;
  std::shared_ptr<FakeNetworkConnection> connection;
  on([&] {
    fake->deliverState(StateKind::ready);
    completion = framed->finishWhenSent(LinkError::closed(CloseReason::replaced));
    connection = fake;
    framed.reset();  // an unfinished connection released: cancelled, silently
  });
  on([&] { completion(std::nullopt); });
  settle();
  EXPECT_TRUE(closes.empty());
  EXPECT_EQ(on([&] { return connection->cancels(); }), 1);
  on([&] { connection.reset(); });
}

// The texts arrive after the ready state, and expectedReadies is the total number of onReady
// calls.
struct ReadyCase {
  std::string name;
  Kind kind;
  bool waitForRelayReady;
  std::vector<std::string> texts;
  int expectedReadies;
};

class FramedConnectionReadyTest : public FramedConnectionTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(FramedConnectionReadyTest, CallsOnReadyAtTheRightMomentOnly) {
  const auto& readyCase = GetParam();
  make(readyCase.kind, readyCase.waitForRelayReady);
  // A connection still preparing must not count as ready.
  on([&] { fake->deliverState(StateKind::preparing); });
  EXPECT_EQ(readies, 0);
  on([&] { fake->deliverState(StateKind::ready); });
  for (const auto& text : readyCase.texts) {
    on([&] { fake->completeMessage(Opcode::text, bytesFrom(text)); });
  }
  // Pings, pongs and messages without an opcode change nothing.
  if (readyCase.kind == Kind::webSocket) {
    on([&] {
      fake->completeMessage(Opcode::ping);
      fake->completeMessage(Opcode::pong);
      fake->completeMessage(Opcode::none);
    });
  }
  EXPECT_EQ(readies, readyCase.expectedReadies);
  EXPECT_TRUE(closes.empty());
  EXPECT_TRUE(frames.empty());
  // The wait is over once the relay's message has come, and a connection made without the wait
  // answers false throughout.
  EXPECT_EQ(on([&] { return framed->waitsForRelayReady(); }),
            readyCase.waitForRelayReady && readyCase.expectedReadies == 0);
}

// Without the wait, the ready state alone calls onReady and texts change nothing. With it, only a
// JSON object whose "t" is the string "ready" counts, extra members allowed. Other text, even
// broken JSON or an empty message, is ignored and does not end the connection.
INSTANTIATE_TEST_SUITE_P(
    Ready, FramedConnectionReadyTest,
    ::testing::Values(
        ReadyCase{"TcpAtReadyState", Kind::stream, false, {}, 1},
        ReadyCase{
            "HostPipeAtReadyStateIgnoringTexts", Kind::webSocket, false, {R"({"t":"ready"})", R"({"t":"ready"})"}, 1},
        ReadyCase{"RelaySocketWaitsForTheRelay", Kind::webSocket, true, {}, 0},
        ReadyCase{"RelaySocketIgnoresOtherTexts",
                  Kind::webSocket,
                  true,
                  {R"({"t":"other"})", "ready", R"(["ready"])", R"({"t":1})", "{", ""},
                  0},
        ReadyCase{"RelaySocketReadyOnlyOnce",
                  Kind::webSocket,
                  true,
                  {R"({"t":"wait"})", R"({"t":"ready","x":[1]})", R"({"t":"ready"})"},
                  1}),
    [](const auto& info) { return info.param.name; });

TEST_F(FramedConnectionTest, RelayReadyComesBeforeFramesOfTheSameSocket) {
  make(Kind::webSocket, true);
  std::vector<std::string> events;
  on([&] {
    // Both callbacks write to one list, because the fixture's separate records would not show
    // which came first.
    framed->onReady = [&] { events.push_back("ready"); };
    framed->onFrame = [&](Bytes frame) { events.push_back(stringFrom(frame)); };
    fake->deliverState(StateKind::ready);
    fake->completeMessage(Opcode::text, bytesFrom(R"({"t":"ready"})"));
    fake->completeMessage(Opcode::binary, record("hello"));
  });
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "hello"}));
}

// The script plays one way for a WebSocket to end, and expected is the error that must be
// reported.
struct CloseCase {
  std::string name;
  std::function<void(FakeNetworkConnection&)> script;
  std::optional<LinkError> expected;
};

class FramedConnectionCloseTest : public FramedConnectionTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(FramedConnectionCloseTest, MapsTheWebSocketsEnd) {
  make(Kind::webSocket);
  on([&] {
    fake->deliverState(StateKind::ready);
    GetParam().script(*fake);
  });
  settle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], GetParam().expected);
}

// Close code 1000 is a normal end, while 1001 and 4404 both mean that the host cannot be reached
// through the relay.
INSTANTIATE_TEST_SUITE_P(
    Closes, FramedConnectionCloseTest,
    ::testing::Values(
        CloseCase{"NormalClosure", [](FakeNetworkConnection& fake) { fake.completeMessage(Opcode::close, {}, 1000); },
                  LinkError::closed()},
        CloseCase{"GoingAway", [](FakeNetworkConnection& fake) { fake.completeMessage(Opcode::close, {}, 1001); },
                  LinkError::hostUnreachable("relay closed")},
        CloseCase{"HostNotOnline", [](FakeNetworkConnection& fake) { fake.completeMessage(Opcode::close, {}, 4404); },
                  LinkError::hostUnreachable("relay closed")},
        CloseCase{"ReadError",
                  [](FakeNetworkConnection& fake) { fake.failMessageRead(ConnectionError::posix(ECONNRESET)); },
                  LinkError::closed()},
        CloseCase{"OversizedAcrossMessages",
                  [](FakeNetworkConnection& fake) {
                    // The two messages together form the prefix 00 00 10 00, a length of 4096
                    // against the fixture's limit of 1024. Message borders therefore do not have
                    // to match frame borders.
                    fake.completeMessage(Opcode::binary, Bytes{0, 0});
                    fake.completeMessage(Opcode::binary, Bytes{0x10, 0x00});
                  },
                  LinkError::protocolError("oversized frame")}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelvo
