#include "app/session/clipboard/clipboard_bridge.h"
#include "app/session/input/input_sink_xtest.h"
#include "tests/app/session/clipboard/test_images.h"
#include "tests/app/session/clipboard/x11_clipboard_owner.h"
#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_event_wait.h"
#include "tests/support/x11/x11_event_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// A paste asked for while control is on, and never ended since.
std::optional<InjectionTicket> openPaste() { return InjectionTicket::take(std::make_shared<InjectionStop>()); }

QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

// The PNG that this process offers on the clipboard, decoded.
QImage pictureOnClipboard() {
  const QByteArray png = clipboard().mimeData()->data("image/png");
  return testing::decoded(Bytes(png.begin(), png.end()));
}

struct Finished {
  int exitCode = -1;
  QByteArray output;
};

// Appends what the pipe holds now, without waiting for more.
void takeWhatIsThere(int fd, QByteArray& into) {
  char buffer[64 * 1024];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    into.append(buffer, got);
  }
}

// xclip is started with posix_spawn, not QProcess, whose children leave the
// thread sanitizer ignoring the thread that started them
// (tests/support/sanitizer_suppressions.cpp).
std::vector<std::string> xclipArguments(std::initializer_list<std::string> arguments, const char* target) {
  std::vector<std::string> all = {"xclip", "-selection", "clipboard"};
  all.insert(all.end(), arguments);
  if (target) {
    all.insert(all.end(), {"-t", target});
  }
  return all;
}

// Runs xclip to its end while this process keeps serving the clipboard.
Finished xclip(const std::vector<std::string>& arguments) {
  testing::Pipe output;
  ::fcntl(output.readEnd(), F_SETFL, O_NONBLOCK);
  std::string failure;
  testing::ChildProcess process(
      {.arguments = arguments, .input = -1, .output = output.writeEnd(), .endGrace = std::chrono::milliseconds(0)},
      &failure);
  output.closeWrite();
  if (!process.started()) {
    ADD_FAILURE() << failure;
    return {};
  }
  Finished finished;
  if (!processEventsUntil([&] {
        takeWhatIsThere(output.readEnd(), finished.output);
        return !process.running();
      })) {
    ADD_FAILURE() << "xclip did not finish";
    return {};
  }
  takeWhatIsThere(output.readEnd(), finished.output);
  const std::optional<int> status = process.wait(std::chrono::milliseconds(0));
  finished.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return finished;
}

Finished readClipboard(const char* target = nullptr) { return xclip(xclipArguments({"-o"}, target)); }

// Another X client that owns the clipboard with the given contents for as
// long as this object lives.
class XclipOwner {
public:
  XclipOwner(const QByteArray& contents, const char* target) {
    // Read from a file, which xclip takes whole before it owns the
    // clipboard, whatever its size.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file || std::fwrite(contents.constData(), 1, contents.size(), file.get()) != std::size_t(contents.size()) ||
        std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
      ADD_FAILURE() << "the contents could not be written to a file";
      return;
    }
    std::string failure;
    process_.emplace(testing::ChildProcess::Options{.arguments = xclipArguments({"-quiet", "-i"}, target),
                                                    .input = ::fileno(file.get()),
                                                    .endGrace = std::chrono::milliseconds(0)},
                     &failure);
    if (!process_->started()) {
      ADD_FAILURE() << failure;
    }
  }

private:
  // Killed when this goes.
  std::optional<testing::ChildProcess> process_;
};

class ClipboardBridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    clipboard().clear();
    makeBridge();
  }

  void makeBridge() {
    bridge_ = std::make_unique<ClipboardBridge>();
    bridge_->send = [this](const ControlMessage& message) {
      const auto* clip = std::get_if<ControlMessage::Clipboard>(&message);
      ASSERT_NE(clip, nullptr) << "not a clipboard message";
      sent_.push_back(*clip);
    };
  }

  void TearDown() override {
    bridge_.reset();
    clipboard().clear();
  }

  // Polls until `count` messages were sent. A late notice of an earlier
  // change may come first; its poll finds nothing new to send.
  void pollUntilSent(std::size_t count) {
    ASSERT_TRUE(processEventsUntil([&] {
      bridge_->poll();
      return sent_.size() >= count;
    })) << "nothing was sent";
  }

  // Polls until the clipboard's new picture has been taken to be made ready
  // aside (a late notice of the change may come first).
  void pollUntilPictureTaken() {
    ASSERT_TRUE(processEventsUntil([&] {
      bridge_->poll();
      return bridge_->isEncoding() || !sent_.empty();
    })) << "no picture was taken";
  }

  // Runs the event loop until every picture taken for the client is back.
  void awaitEncoded() {
    ASSERT_TRUE(processEventsUntil([&] { return !bridge_->isEncoding(); }, 60'000)) << "the picture never came back";
  }

  // Writes and, for a picture, runs the event loop until it is decoded and
  // written (or dropped).
  void applyAndWait(const std::optional<std::string>& text, std::optional<Bytes> image) {
    bridge_->apply(text, std::move(image), std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return !bridge_->isDecoding(); })) << "the picture was never written";
  }

  std::unique_ptr<ClipboardBridge> bridge_;
  std::vector<ControlMessage::Clipboard> sent_;
};

TEST_F(ClipboardBridgeTest, TheClientsTextAndPictureReachOtherClients) {
  const std::string text = "h\xC3\xA9llo w\xC3\xB6rld";
  bridge_->apply(text, std::nullopt, std::nullopt);
  Finished read = readClipboard();
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output.toStdString(), text);

  // A PNG is offered as the client's very bytes (stored uncompressed here,
  // unlike any PNG Qt would write again); another type as a PNG of it.
  const QImage picture = testing::patternImage();
  const Bytes png = testing::encoded(picture, "png", 100);
  applyAndWait(std::nullopt, png);
  read = readClipboard("image/png");
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(Bytes(read.output.begin(), read.output.end()), png);
  applyAndWait(std::nullopt, testing::encoded(picture, "bmp"));
  read = readClipboard("image/png");
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(testing::decoded(Bytes(read.output.begin(), read.output.end())), picture);

  // Text wins over a picture.
  bridge_->apply("words", testing::encoded(picture, "png"), std::nullopt);
  EXPECT_EQ(readClipboard().output.toStdString(), "words");
  EXPECT_FALSE(readClipboard("TARGETS").output.contains("image/png"));
}

TEST_F(ClipboardBridgeTest, WhatIsNoAcceptablePictureLeavesTheClipboardEmpty) {
  struct Case {
    const char* name;
    std::optional<Bytes> image;
  };
  const std::vector<Case> cases = {
      {"nothing at all", std::nullopt},
      {"bytes that are no picture", bytesFrom("GIF89a? no")},
      {"a header claiming ten gigapixels", testing::pngHeaderOnly(100'000, 100'000)},
      {"a picture over the pixel limit", testing::encoded(QImage(8000, 5001, QImage::Format_Mono), "png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_->apply("what was there before", std::nullopt, std::nullopt);
    applyAndWait(std::nullopt, c.image);
    EXPECT_TRUE(clipboard().mimeData()->formats().isEmpty());
    EXPECT_NE(readClipboard().exitCode, 0);
  }
  // A picture right at the pixel limit is taken. Like each case above it
  // replaces text of this process's own: X's late notice of the last clear
  // would otherwise count as a newer change and keep the picture out.
  bridge_->apply("what was there before", std::nullopt, std::nullopt);
  applyAndWait(std::nullopt, testing::encoded(QImage(8000, 5000, QImage::Format_Mono), "png"));
  EXPECT_TRUE(clipboard().mimeData()->hasFormat("image/png"));
}

TEST_F(ClipboardBridgeTest, APictureIsDecodedAsideAndNeverOverwritesNewerContents) {
  const QImage picture = testing::patternImage();
  // Written once decoded, while the main thread goes on.
  bridge_->apply("before", std::nullopt, std::nullopt);
  bridge_->apply(std::nullopt, testing::encoded(picture, "png"), std::nullopt);
  EXPECT_TRUE(bridge_->isDecoding());
  EXPECT_EQ(clipboard().text(), "before");
  ASSERT_TRUE(processEventsUntil([&] { return !bridge_->isDecoding(); }));
  EXPECT_EQ(pictureOnClipboard(), picture);

  struct Case {
    const char* name;
    std::function<void()> writeNewer;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the client's next text", [&] { bridge_->apply("newer", std::nullopt, std::nullopt); }, "newer"},
      {"the client's next picture, not one",
       [&] { bridge_->apply(std::nullopt, bytesFrom("no picture"), std::nullopt); }, ""},
      {"a copy made here meanwhile", [&] { clipboard().setText("copied here"); }, "copied here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_->apply(std::nullopt, testing::encoded(picture, "png"), std::nullopt);
    c.writeNewer();
    // Until the outdated decode, too, is back.
    ASSERT_TRUE(processEventsUntil([&] { return !bridge_->isDecoding(); }));
    EXPECT_FALSE(clipboard().mimeData()->hasFormat("image/png"));
    EXPECT_EQ(clipboard().text().toStdString(), c.expected);
  }
}

TEST_F(ClipboardBridgeTest, APictureOverThePixelLimitIsLogged) {
  CapturedLog log;
  applyAndWait(std::nullopt, testing::encoded(QImage(8000, 5001, QImage::Format_Mono), "png"));
  EXPECT_NE(log.text().find("clipboard: a picture of 8000x5001 pixels is over the limit of 40000000"),
            std::string::npos);
}

TEST_F(ClipboardBridgeTest, SendsTextAndPicturesThatOtherClientsCopy) {
  bridge_->setSyncing(true);
  {
    XclipOwner owner(QByteArray("from xclip \xE2\x82\xAC"), nullptr);
    // The bridge's own timer does the polling.
    ASSERT_TRUE(processEventsUntil([&] { return !sent_.empty(); }));
  }
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], (ControlMessage::Clipboard{"from xclip \xE2\x82\xAC", std::nullopt, false}));

  const QImage picture = testing::patternImage();
  const Bytes png = testing::encoded(picture, "png");
  {
    XclipOwner owner(QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())), "image/png");
    ASSERT_TRUE(processEventsUntil([&] { return sent_.size() == 2; }));
  }
  EXPECT_FALSE(sent_[1].text.has_value());
  EXPECT_FALSE(sent_[1].paste);
  ASSERT_TRUE(sent_[1].image.has_value());
  EXPECT_EQ(testing::decoded(*sent_[1].image), picture);
}

TEST_F(ClipboardBridgeTest, SendsOnlyTextAndPicturesWithinTheLimits) {
  const auto textOf = [](const std::string& text) {
    return [text] {
      auto* data = new QMimeData;
      data->setText(QString::fromStdString(text));
      return data;
    };
  };
  std::mt19937 random(7);
  QImage noise(1500, 1100, QImage::Format_ARGB32);
  for (int y = 0; y < noise.height(); ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(noise.scanLine(y));
    for (int x = 0; x < noise.width(); ++x) {
      line[x] = random();
    }
  }
  const QImage small = testing::patternImage();
  const std::string eAcute = "\xC3\xA9";
  struct Case {
    const char* name;
    std::function<QMimeData*()> contents;
    std::optional<std::string> text;
    bool image = false;
    const char* logged = nullptr;
  };
  const std::vector<Case> cases = {
      {"1,000,000 bytes of text", textOf(std::string(1'000'000, 'x')), std::string(1'000'000, 'x')},
      {"1,000,000 bytes, the last character two of them", textOf(std::string(999'998, 'x') + eAcute),
       std::string(999'998, 'x') + eAcute},
      {"1,000,001 bytes of text", textOf(std::string(1'000'001, 'x')), std::nullopt},
      {"1,000,001 bytes in fewer characters", textOf(std::string(999'999, 'x') + eAcute), std::nullopt},
      {"empty text", textOf(""), std::nullopt},
      {"too long a text beside a picture",
       [&] {
         auto* data = new QMimeData;
         data->setText(QString(1'000'001, 'x'));
         data->setImageData(small);
         return data;
       },
       std::nullopt, true},
      {"a picture whose PNG is over 6,000,000 bytes",
       [&] {
         auto* data = new QMimeData;
         data->setImageData(noise);
         return data;
       },
       std::nullopt, false, "clipboard: a picture of 1500x1100 pixels is "},
  };
  bridge_->setSyncing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    CapturedLog log;
    clipboard().setMimeData(c.contents());
    bridge_->poll();
    awaitEncoded();
    if (c.logged) {
      const std::string text = log.text();
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
      EXPECT_NE(text.find(" bytes as PNG, over the limit of 6000000 and was not sent"), std::string::npos) << text;
    }
    if (c.text) {
      ASSERT_EQ(sent_.size(), 1u);
      EXPECT_EQ(sent_[0].text, c.text);
      EXPECT_FALSE(sent_[0].image.has_value());
    } else if (c.image) {
      ASSERT_EQ(sent_.size(), 1u);
      EXPECT_FALSE(sent_[0].text.has_value());
      ASSERT_TRUE(sent_[0].image.has_value());
      EXPECT_EQ(testing::decoded(*sent_[0].image), small);
    } else {
      EXPECT_TRUE(sent_.empty());
    }
    // A change is looked at once.
    sent_.clear();
    bridge_->poll();
    EXPECT_TRUE(sent_.empty());
  }
}

// Where a picture on the clipboard comes from: another program, which
// offers it encoded, or this process, which holds it decoded.
struct PictureOrigin {
  const char* name;
  std::function<std::unique_ptr<XclipOwner>(const QImage&)> copy;
};

std::vector<PictureOrigin> pictureOrigins() {
  return {
      {"copied in another program",
       [](const QImage& picture) {
         const Bytes png = testing::encoded(picture, "png");
         return std::make_unique<XclipOwner>(
             QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())), "image/png");
       }},
      {"copied in this process",
       [](const QImage& picture) {
         clipboard().setImage(picture);
         return std::unique_ptr<XclipOwner>();
       }},
  };
}

TEST_F(ClipboardBridgeTest, ALargePictureIsMadeReadyAsideAndSentLater) {
  const QImage picture = testing::patternImage(3000, 3000);
  bridge_->setSyncing(true);
  for (const PictureOrigin& origin : pictureOrigins()) {
    SCOPED_TRACE(origin.name);
    sent_.clear();
    const auto owner = origin.copy(picture);
    pollUntilPictureTaken();
    // The poll came back before the picture was decoded or encoded.
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(bridge_->isEncoding());
    awaitEncoded();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_FALSE(sent_[0].text.has_value());
    ASSERT_TRUE(sent_[0].image.has_value());
    EXPECT_EQ(testing::decoded(*sent_[0].image), picture);
  }
}

TEST_F(ClipboardBridgeTest, APictureOverThePixelLimitIsLoggedAndNotSent) {
  const QImage overLimit(8000, 5001, QImage::Format_Mono);
  bridge_->setSyncing(true);
  for (const PictureOrigin& origin : pictureOrigins()) {
    SCOPED_TRACE(origin.name);
    CapturedLog log;
    const auto owner = origin.copy(overLimit);
    pollUntilPictureTaken();
    awaitEncoded();
    EXPECT_TRUE(sent_.empty());
    EXPECT_NE(
        log.text().find("clipboard: a picture of 8000x5001 pixels is over the limit of 40000000 and was not sent"),
        std::string::npos)
        << log.text();
  }
}

TEST_F(ClipboardBridgeTest, APictureMadeReadyTooLateIsNotSent) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    const char* logged;
  };
  const std::vector<Case> cases = {
      // As when the session that asked ends and the next one turns syncing
      // on again: the picture was the first session's.
      {"syncing turned off and on again",
       [&] {
         bridge_->setSyncing(false);
         bridge_->setSyncing(true);
       },
       "clipboard: a picture was not sent: syncing was turned off while it was made ready"},
      {"a newer copy", [] { clipboard().setText("newer"); },
       "clipboard: a picture was not sent: the clipboard changed while it was made ready"},
  };
  const QImage picture = testing::patternImage(1000, 1000);
  bridge_->setSyncing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    clipboard().setImage(picture);
    pollUntilPictureTaken();
    c.meanwhile();
    awaitEncoded();
    // The syncing timer may send the newer text meanwhile; never the picture.
    EXPECT_TRUE(std::none_of(sent_.begin(), sent_.end(),
                             [](const ControlMessage::Clipboard& clip) { return clip.image.has_value(); }));
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    sent_.clear();
  }
}

TEST_F(ClipboardBridgeTest, AnOwnerThatNeverAnswersIsGivenUpOnAside) {
  testing::X11ClipboardOwner owner({"image/png", 0, {}, true});
  ASSERT_TRUE(owner.owns());
  bridge_->setSyncing(true);
  CapturedLog log;
  // The poll comes back at once; the owner's answer is awaited aside.
  pollUntilPictureTaken();
  awaitEncoded();
  EXPECT_TRUE(sent_.empty());
  EXPECT_NE(log.text().find("clipboard: what the clipboard's owner holds did not come in time and was not sent"),
            std::string::npos)
      << log.text();
}

TEST_F(ClipboardBridgeTest, AnotherProgramsPictureOverTheLimitsIsRefusedBeforeItIsAllRead) {
  std::vector<QByteArray> rest(8, QByteArray(64 * 1024, 'x'));
  const Bytes header = testing::pngHeaderOnly(100'000, 100'000);
  std::vector<QByteArray> headerFirst = rest;
  headerFirst.insert(headerFirst.begin(),
                     QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size())));
  struct Case {
    const char* name;
    testing::X11ClipboardOwner::Offer offer;
    int piecesTaken;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"a size announced over the limit",
       {"image/png", 200'000'000, rest},
       0,
       "clipboard: a picture of type image/png of 200000000 bytes or more is over the limit of 160000000 and was "
       "not sent"},
      {"a header declaring too many pixels",
       {"image/png", 1000, headerFirst},
       1,
       "clipboard: a picture of 100000x100000 pixels is over the limit of 40000000 and was not sent"},
  };
  bridge_->setSyncing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    testing::X11ClipboardOwner owner(c.offer);
    ASSERT_TRUE(owner.owns());
    ASSERT_TRUE(processEventsUntil(
        [&] {
          bridge_->poll();
          return owner.askedForPicture() && !bridge_->isEncoding();
        },
        30'000));
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(owner.piecesServed(), c.piecesTaken);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
}

// Pieces of `bytes`, `size` bytes each but the last.
std::vector<QByteArray> piecesOf(const Bytes& bytes, std::size_t size) {
  std::vector<QByteArray> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    const std::size_t length = std::min(size, bytes.size() - at);
    pieces.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), qsizetype(length));
  }
  return pieces;
}

TEST_F(ClipboardBridgeTest, ATextGivenUpOnLeavesThePictureAfterItWhole) {
  // Text over the limit, which the owner goes on handing over after the
  // bridge has given up on it; it serves the oldest transfer into a
  // property first.
  const std::vector<QByteArray> overTheLimit(20, QByteArray(64 * 1024, 'x'));
  const QImage picture = testing::patternImage(300, 200);
  const Bytes png = testing::encoded(picture, "png");
  testing::X11ClipboardOwner owner(std::vector<testing::X11ClipboardOwner::Offer>{
      {"UTF8_STRING", 1024, overTheLimit},
      {"image/png", 1024, piecesOf(png, 4096)},
  });
  ASSERT_TRUE(owner.owns());
  bridge_->setSyncing(true);
  pollUntilSent(1);
  awaitEncoded();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_FALSE(sent_[0].text.has_value());
  ASSERT_TRUE(sent_[0].image.has_value());
  EXPECT_EQ(testing::decoded(*sent_[0].image), picture);
}

// The bridge goes (as when the application quits) while it reads from an
// owner that never answers, or from one that hands a picture over so slowly
// that the read would take its whole time.
TEST_F(ClipboardBridgeTest, GoesAtOnceDuringARead) {
  struct Case {
    const char* name;
    testing::X11ClipboardOwner::Offer offer;
    std::function<bool(const testing::X11ClipboardOwner&)> reading;
  };
  using namespace std::chrono_literals;
  const std::vector<Case> cases = {
      {"an owner that never answers",
       {"image/png", 0, {}, true},
       [](const testing::X11ClipboardOwner& owner) { return owner.requestsSeen() > 0; }},
      {"an owner that answers slowly",
       {"image/png", 1024, std::vector<QByteArray>(100, QByteArray(1024, 'x')), false, 300ms},
       [](const testing::X11ClipboardOwner& owner) { return owner.piecesServed() > 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!bridge_) {
      makeBridge();
    }
    testing::X11ClipboardOwner owner(c.offer);
    ASSERT_TRUE(owner.owns());
    bridge_->setSyncing(true);
    ASSERT_TRUE(processEventsUntil([&] {
      bridge_->poll();
      return c.reading(owner);
    }));
    const auto start = std::chrono::steady_clock::now();
    bridge_.reset();
    // A failure bound, not a measure: an owner's answer is awaited for
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

TEST_F(ClipboardBridgeTest, DoesNotEchoWhatTheClientWrote) {
  bridge_->setSyncing(true);
  // Someone else copies and is gone again before this process hears of
  // its leaving: X reports that only after the client's write below.
  {
    XclipOwner owner(QByteArray("theirs"), nullptr);
    pollUntilSent(1);
  }
  ASSERT_EQ(sent_.size(), 1u);
  auto x = X11Connection::open({});
  ASSERT_NE(x, nullptr);
  const xcb_atom_t selection = x->internAtom("CLIPBOARD");
  ASSERT_TRUE(processEventsUntil([&] {
    auto owner = x->reply(xcb_get_selection_owner_reply, xcb_get_selection_owner(x->get(), selection));
    return owner && owner->owner == XCB_WINDOW_NONE;
  }));
  sent_.clear();

  bridge_->apply("from the client", std::nullopt, std::nullopt);
  // Let another client read it, which also lets every late notice in.
  EXPECT_EQ(readClipboard().output.toStdString(), "from the client");
  bridge_->poll();
  applyAndWait(std::nullopt, testing::encoded(testing::patternImage(), "png"));
  readClipboard("image/png");
  bridge_->poll();
  EXPECT_TRUE(sent_.empty());

  // The bridge still sees what others copy.
  XclipOwner owner(QByteArray("someone else"), nullptr);
  pollUntilSent(1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].text, "someone else");
}

TEST_F(ClipboardBridgeTest, SyncStartsFromWhatIsThereAlready) {
  clipboard().setText("there before");
  bridge_->setSyncing(true);
  bridge_->poll();
  EXPECT_TRUE(sent_.empty());

  // Copied while syncing was off: never sent.
  bridge_->setSyncing(false);
  EXPECT_FALSE(bridge_->isSyncing());
  clipboard().setText("while off");
  bridge_->setSyncing(true);
  bridge_->poll();
  EXPECT_TRUE(sent_.empty());

  // Two changes before one poll: only what is there at the poll.
  clipboard().setText("first");
  clipboard().setText("second");
  bridge_->poll();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].text, "second");
}

TEST_F(ClipboardBridgeTest, AChangeWithoutAReceiverIsStillUsedUp) {
  bridge_->setSyncing(true);
  auto send = std::move(bridge_->send);
  bridge_->send = nullptr;
  clipboard().setText("nobody listens");
  bridge_->poll();
  bridge_->send = std::move(send);
  bridge_->poll();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ClipboardBridgeTest, WritingNothingClearsTheClipboardAndSendsNothing) {
  clipboard().setText("old");
  bridge_->setSyncing(true);
  bridge_->apply(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(clipboard().mimeData()->formats().isEmpty());
  bridge_->poll();
  EXPECT_TRUE(sent_.empty());
}

constexpr std::uint8_t keyControlL = 37;
constexpr std::uint8_t keyV = 55;

std::vector<std::tuple<bool, std::uint8_t, std::uint16_t>> keyEvents(
    const std::vector<testing::X11EventWindow::Event>& events) {
  std::vector<std::tuple<bool, std::uint8_t, std::uint16_t>> keys;
  for (const auto& event : events) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(*event);
      keys.emplace_back(type == XCB_KEY_PRESS, key.detail, key.state);
    }
  }
  return keys;
}

TEST_F(ClipboardBridgeTest, PastePostsControlVAndNothingElse) {
  testing::X11EventWindow window;
  ASSERT_TRUE(window.ok());
  bridge_->apply("to paste", std::nullopt, openPaste());
  using Key = std::tuple<bool, std::uint8_t, std::uint16_t>;
  const std::vector<Key> expected = {{true, keyControlL, 0},
                                     {true, keyV, XCB_MOD_MASK_CONTROL},
                                     {false, keyV, XCB_MOD_MASK_CONTROL},
                                     {false, keyControlL, XCB_MOD_MASK_CONTROL}};
  EXPECT_EQ(keyEvents(window.drain()), expected);
  EXPECT_EQ(window.pressedKeyCount(), 0);
  EXPECT_EQ(clipboard().text(), "to paste");
}

TEST_F(ClipboardBridgeTest, PasteLeavesAHeldControlDown) {
  testing::X11EventWindow window;
  ASSERT_TRUE(window.ok());
  auto sink = XTestEventSink::create(Rect{0, 0, 800, 600});
  ASSERT_NE(sink, nullptr);
  sink->handle(InputAction::Key{KeyCode::control, true, {}});
  ASSERT_NE(window.waitForType(XCB_KEY_PRESS), nullptr);

  bridge_->apply("to paste", std::nullopt, openPaste());
  using Key = std::tuple<bool, std::uint8_t, std::uint16_t>;
  const std::vector<Key> expected = {{true, keyV, XCB_MOD_MASK_CONTROL}, {false, keyV, XCB_MOD_MASK_CONTROL}};
  EXPECT_EQ(keyEvents(window.drain()), expected);
  EXPECT_EQ(window.pressedKeyCount(), 1);
  EXPECT_EQ(sink->heldModifiers(), Modifiers::control);
  sink->handle(InputAction::ReleaseAll{});
  EXPECT_EQ(window.pressedKeyCount(), 0);
}

}  // namespace
}  // namespace zelvo
