// core/ stays free of platform libraries: no file below it may include a
// Qt, X11/XCB, FFmpeg, PulseAudio, Avahi, GLib/GIO/libsecret or D-Bus
// header. The platform adapters live in app/ and reach the core through its
// interfaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {
namespace {

// Leading path components (or whole names) of the headers that are not
// allowed; matched against the text between the include's brackets or quotes.
// Qt's headers are the ones that start with a capital Q.
constexpr std::string_view kDenied[] = {
    "Q",           "X11/",           "xcb/",          "libavcodec/",   "libavutil/",    "libavformat/",
    "libswscale/", "libswresample/", "pulse/",        "avahi-client/", "avahi-common/", "avahi-core/",
    "glib.h",      "glib/",          "glib-object.h", "gobject/",      "gio/",          "libsecret/",
    "dbus/",       "turbojpeg.h",    "qrencode.h",    "xkbcommon/",    "GL/",           "EGL/",
    "va/",
};

// The included header when `line` includes a denied one.
std::optional<std::string> deniedInclude(const std::string& line) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  std::smatch match;
  if (!std::regex_search(line, match, include)) {
    return std::nullopt;
  }
  const std::string header = match[1];
  for (auto denied : kDenied) {
    if (header.starts_with(denied)) {
      return header;
    }
  }
  return std::nullopt;
}

struct LineCase {
  std::string name;
  std::string line;
  bool denied;
};

TEST(PlatformIncludesTest, RecognisesPlatformHeaders) {
  const std::vector<LineCase> cases = {
      {"Qt class", "#include <QString>", true},
      {"Qt module path", "#include <QtCore/QObject>", true},
      {"X11", "#include <X11/Xlib.h>", true},
      {"XCB spaced directive", "#  include <xcb/xcb.h>", true},
      {"FFmpeg", "#include <libavcodec/avcodec.h>", true},
      {"swscale", "#include <libswscale/swscale.h>", true},
      {"PulseAudio in quotes", "#include \"pulse/simple.h\"", true},
      {"Avahi", "#include <avahi-client/client.h>", true},
      {"GLib", "#include <glib.h>", true},
      {"GObject", "#include <glib-object.h>", true},
      {"GIO", "#include <gio/gio.h>", true},
      {"libsecret", "#include <libsecret/secret.h>", true},
      {"D-Bus", "#include <dbus/dbus.h>", true},
      {"standard header", "#include <queue>", false},
      {"Boost", "#include <boost/url/parse.hpp>", false},
      {"OpenSSL", "#include <openssl/evp.h>", false},
      {"ICU", "#include <unicode/brkiter.h>", false},
      {"own header", "#include \"core/link/url.h\"", false},
      {"commented out", "// #include <X11/Xlib.h>", false},
      {"not a directive", "std::string x = \"<QString>\";", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deniedInclude(c.line).has_value(), c.denied) << c.line;
  }
}

TEST(PlatformIncludesTest, NoCoreFileIncludesAPlatformHeader) {
  const std::filesystem::path core = std::filesystem::path(ZELVO_SOURCE_DIR) / "core";
  ASSERT_TRUE(std::filesystem::is_directory(core)) << core;
  int scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() ||
        (extension != ".h" && extension != ".hpp" && extension != ".cpp" && extension != ".cc")) {
      continue;
    }
    ++scanned;
    std::ifstream file(entry.path());
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
      if (auto header = deniedInclude(line)) {
        ADD_FAILURE() << std::filesystem::relative(entry.path(), core.parent_path()).string() << ":" << number
                      << " includes the platform header <" << *header
                      << ">: move the code to app/ behind an interface that core/ defines";
      }
    }
  }
  // The scan found the sources.
  EXPECT_GT(scanned, 100);
}

}  // namespace
}  // namespace zelvo
