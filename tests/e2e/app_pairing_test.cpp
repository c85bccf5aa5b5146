// The application as a user meets it: `zelvo` on an X display of its own,
// paired by a client that reads the invitation from the dashboard's QR
// code, approved in the dashboard, streaming the display.
#include "core/link/invitation.h"
#include "tests/e2e/link_peers.h"
#include "tests/e2e/stream_client.h"
#include "tests/e2e/stream_pictures.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <xcb/xcb.h>
#include <zbar.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zelvo {
namespace {

using testing::ChildProcess;
using namespace std::chrono_literals;

// The application's fixed listener port: nothing else listens in the test's
// own network namespace, whose only interface is lo (so the invitation
// names no address of this machine and the test reaches the host on lo).
constexpr std::uint16_t kListenerPort = 47820;
// Generous: the application starts, builds its views and shares on a
// loaded machine.
constexpr auto kLimit = 90s;

// A picture of the whole X screen, BGRX.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;

  const std::uint8_t* pixel(int x, int y) const { return &bgrx[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

class XScreen {
public:
  explicit XScreen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
  ~XScreen() { xcb_disconnect(connection_); }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  std::optional<Screenshot> grab() const {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                      screen->width_in_pixels, screen->height_in_pixels, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection_, cookie, nullptr), &std::free);
    if (!reply || reply->depth != 24) return std::nullopt;
    Screenshot shot{screen->width_in_pixels, screen->height_in_pixels, {}};
    const auto* data = xcb_get_image_data(reply.get());
    shot.bgrx.assign(data, data + xcb_get_image_data_length(reply.get()));
    if (shot.bgrx.size() != static_cast<std::size_t>(shot.width) * shot.height * 4) return std::nullopt;
    return shot;
  }

private:
  xcb_connection_t* connection_;
};

// The palette's accent in either appearance, at full strength (the approval
// sheet's shade dims everything behind it below this).
bool brightRed(const std::uint8_t* bgrx) { return bgrx[2] > 200 && bgrx[1] < 60 && bgrx[0] < 60; }

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The centres of the filled primary buttons on the screen: bright red areas
// of a button's size. The header band is wider, the mark and the switches
// narrower.
std::vector<std::pair<int, int>> primaryButtons(const Screenshot& shot) {
  std::vector<bool> seen(static_cast<std::size_t>(shot.width) * shot.height);
  std::vector<std::pair<int, int>> centres;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const auto index = static_cast<std::size_t>(y) * shot.width + x;
      if (seen[index] || !brightRed(shot.pixel(x, y))) continue;
      Box box{x, y, x, y};
      std::vector<std::pair<int, int>> pending{{x, y}};
      seen[index] = true;
      while (!pending.empty()) {
        const auto [px, py] = pending.back();
        pending.pop_back();
        box = {std::min(box.left, px), std::min(box.top, py), std::max(box.right, px), std::max(box.bottom, py)};
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = px + dx;
          const int ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height) continue;
          const auto next = static_cast<std::size_t>(ny) * shot.width + nx;
          if (seen[next] || !brightRed(shot.pixel(nx, ny))) continue;
          seen[next] = true;
          pending.emplace_back(nx, ny);
        }
      }
      if (box.width() >= 60 && box.width() <= 400 && box.height() >= 30 && box.height() <= 64) {
        centres.emplace_back((box.left + box.right) / 2, (box.top + box.bottom) / 2);
      }
    }
  }
  return centres;
}

// Every QR code on the screen, as text.
std::vector<std::string> qrTexts(const Screenshot& shot) {
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(shot.width) * shot.height);
  for (std::size_t i = 0; i < gray.size(); ++i) {
    const auto* p = &shot.bgrx[i * 4];
    gray[i] = static_cast<std::uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
  }
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::Image image(static_cast<unsigned>(shot.width), static_cast<unsigned>(shot.height), "Y800", gray.data(),
                    gray.size());
  scanner.scan(image);
  std::vector<std::string> texts;
  for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol) texts.push_back(symbol->get_data());
  return texts;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ApplicationTest : public ::testing::Test {
protected:
  ApplicationTest() {
    // A network namespace of the test's own, with lo only.
    EXPECT_EQ(::unshare(CLONE_NEWNET), 0) << "needs root";
    EXPECT_TRUE(ChildProcess::run({"ip", "link", "set", "lo", "up"}));
    // A new user's folders, with sharing at launch and no relay.
    for (const char* folder : {"home", "config/Zelvo", "data", "cache", "runtime"}) {
      std::filesystem::create_directories(home / folder);
    }
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    std::ofstream(home / "config/Zelvo/settings.json") << R"({"shareOnLaunch": true, "remoteAccess": false})"
                                                       << "\n";
  }

  // Starts the application on the private display.
  void launch() {
    ChildProcess::Environment environment{{"DISPLAY", server.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"HOME", (home / "home").string()},
                                          {"XDG_CONFIG_HOME", (home / "config").string()},
                                          {"XDG_DATA_HOME", (home / "data").string()},
                                          {"XDG_CACHE_HOME", (home / "cache").string()},
                                          {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
#ifdef __SANITIZE_THREAD__
    // Qt Quick's threaded render loop paints items on its render thread
    // while the main thread waits on Qt's own futex locks, which the
    // sanitizer does not see: every painted item would read as racing with
    // the main thread that made it. The basic loop paints on the main thread.
    environment["QSG_RENDER_LOOP"] = "basic";
    // Mesa's software renderer hands its work to threads of its own and
    // waits for them on futexes the sanitizer does not see either, so its
    // freeing of what they used reads as racing with them. Without those
    // threads it renders on the calling one.
    environment["LP_NUM_THREADS"] = "0";
#endif
    app = std::make_unique<ChildProcess>(std::vector<std::string>{ZELVO_APP}, environment, home / "zelvo.log");
  }

  // Grabs the screen until `found` gives a value (or the application ends or
  // the limit passes).
  template <typename Find>
  auto awaitScreen(Find found) -> decltype(found(Screenshot{})) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline && app->running()) {
      if (auto shot = screen->grab()) {
        if (auto result = found(*shot)) return result;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  bool clickAt(std::pair<int, int> at) {
    return ChildProcess::run(
        {"xdotool", "mousemove", "--sync", std::to_string(at.first), std::to_string(at.second), "click", "1"},
        {{"DISPLAY", server.display()}});
  }

  std::string log() { return fileText(home / "zelvo.log"); }

  TempFolder home;
  testing::XvfbProcess server{{"-screen", "0", "1280x1024x24"}};
  std::unique_ptr<XScreen> screen = std::make_unique<XScreen>(server.display());
  std::unique_ptr<ChildProcess> app;
};

TEST_F(ApplicationTest, PairsThroughTheDashboardAndStreamsTheDisplay) {
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(screen->connected());
  launch();
  ASSERT_TRUE(app->started()) << ZELVO_APP;

  // No tray on this display: the dashboard opens at start. Its one primary
  // button is "Show pairing code".
  const auto showCode = awaitScreen([](const Screenshot& shot) -> std::optional<std::pair<int, int>> {
    const auto buttons = primaryButtons(shot);
    if (buttons.size() != 1) return std::nullopt;
    return buttons.front();
  });
  ASSERT_TRUE(showCode) << "no dashboard with its pairing button\n" << log();
  ASSERT_TRUE(clickAt(*showCode));

  const auto url = awaitScreen([](const Screenshot& shot) -> std::optional<std::string> {
    const auto texts = qrTexts(shot);
    if (texts.empty()) return std::nullopt;
    return texts.front();
  });
  ASSERT_TRUE(url) << "no QR code on the dashboard\n" << log();
  EXPECT_TRUE(url->starts_with(Invitation::kUrlPrefix)) << *url;
  const auto parsed = Invitation::parse(*url, std::chrono::system_clock::now());
  ASSERT_TRUE(std::holds_alternative<Invitation>(parsed)) << *url;
  const auto invitation = std::get<Invitation>(parsed);
  ASSERT_FALSE(invitation.routes.empty());

  const auto deviceKey = Ed25519PrivateKey::generate();
  auto config = clientConfig(deviceKey, invitation.hostFingerprint, "Test Phone");
  config.invitation = ClientHandshake::InvitationSecret{invitation.id, invitation.secret};
  StreamClient client(Route::host("127.0.0.1", kListenerPort), std::move(config),
                      StreamClient::Options{{VideoCodec::jpeg}, {}}, testSettings());
  client.start(std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLimit));

  // The approval sheet shades the dashboard; its "Allow" is then the one
  // primary button at full strength (the pairing card's button, back once the
  // invitation is used, sits behind the shade).
  const auto allow = awaitScreen([&](const Screenshot& shot) -> std::optional<std::pair<int, int>> {
    const auto buttons = primaryButtons(shot);
    if (buttons.size() != 1 || buttons.front() == *showCode) return std::nullopt;
    return buttons.front();
  });
  ASSERT_TRUE(allow) << "no approval sheet\n" << log();
  ASSERT_TRUE(clickAt(*allow));

  // What streams is this display: once the sheet has gone, a picture with
  // the dashboard's red header at full strength arrives.
  const auto showsDashboard = [](const DecodedPicture& picture) {
    std::size_t red = 0;
    for (std::size_t i = 0; i + 3 < picture.bgrx.size(); i += 4) red += brightRed(&picture.bgrx[i]) ? 1 : 0;
    return red > picture.bgrx.size() / 4 / 50;
  };
  ASSERT_TRUE(client.waitUntil(
      [&](const StreamReceived& r) {
        if (r.closed) return true;
        const auto videos = r.videos();
        if (videos.empty()) return false;
        const auto picture = decodeJpeg(videos.back().data);
        return picture && showsDashboard(*picture);
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)))
      << "no picture of the dashboard arrived\n"
      << log();
  const auto received = client.received();
  ASSERT_FALSE(received.closed) << describe(*received.closed) << "\n" << log();
  ASSERT_TRUE(received.established);
  const auto configs = received.controls<ControlMessage::CodecConfig>();
  ASSERT_FALSE(configs.empty());
  EXPECT_EQ(configs.back().codec, VideoCodec::jpeg);
  const auto picture = decodeJpeg(received.videos().back().data);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, configs.back().width);
  EXPECT_EQ(picture->height, configs.back().height);

  // Asked to end as the session's logout asks it: it stops sharing and
  // exits by itself, with status 0 (in a sanitizer build: nothing reported
  // at exit either).
  EXPECT_EQ(app->stop(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)), std::optional<int>(0)) << log();
}

}  // namespace
}  // namespace zelvo
