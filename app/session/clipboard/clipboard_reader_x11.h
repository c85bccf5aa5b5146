#pragma once

#include "app/session/clipboard/clipboard_picture.h"

#include <xcb/xproto.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelvo {

class X11Connection;

// Text another program offers on the clipboard, as UTF-8.
struct ForeignText {
  std::string utf8;
};
// Why what another program offers is not taken (for the log).
struct ForeignRefusal {
  std::string reason;
};
// What the clipboard of another program holds for the client: nothing to
// send, its text, its picture (not decoded yet) or why it is not taken.
using ForeignClipboard = std::variant<std::monostate, ForeignText, OfferedPicture, ForeignRefusal>;

// Reads the X clipboard that another program owns on a connection and a
// window of its own, so that no one else's event loop waits for the owner:
// TARGETS first, then text (UTF-8 or Latin-1) when it is within the text
// limit, else a picture in a type Qt reads (PNG first). Every transfer is
// read in bounded pieces, INCR included; the size the owner announces is
// checked before anything is taken, and a picture's pixel size as soon as
// its header is in. Each conversion has a window of its own, so that an
// owner still writing pieces of a transfer given up on writes where nothing
// reads any more. An owner that does not answer in time is given up on, and
// so is a read that newer contents made pointless or that is stopped; a read
// ends by its deadline whatever arrives meanwhile.
//
// Blocks while it reads: use it from one worker queue only, never the main
// thread.
class ClipboardReaderX11 {
public:
  struct Limits {
    std::size_t maxTextBytes = 0;
    std::size_t maxPictureBytes = 0;
    std::int64_t maxPixels = 0;
    // The longest wait for any one answer of the owner.
    std::chrono::milliseconds answerTimeout{3000};
    // The longest a whole read may take, however steadily the owner answers.
    std::chrono::milliseconds readTimeout{20000};
  };

  // Ends reads at once, from any thread: the one under way gives nothing,
  // and so does every later one.
  class Stop {
  public:
    Stop();
    ~Stop();
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    void request();
    bool requested() const { return requested_.load(); }
    // Readable once requested, so that a read waiting for the owner wakes.
    int fileDescriptor() const { return fd_; }

  private:
    std::atomic<bool> requested_{false};
    int fd_ = -1;
  };

  // Nothing, with the reason in `failure`, when no X server answers at
  // `displayName` (empty: $DISPLAY). `pictureTypes` are the MIME types to
  // take a picture in, the preferred first.
  static std::unique_ptr<ClipboardReaderX11> open(const std::string& displayName,
                                                  const std::vector<std::string>& pictureTypes,
                                                  std::string* failure = nullptr);

  ClipboardReaderX11(std::unique_ptr<X11Connection> x, const std::vector<std::string>& pictureTypes);
  ~ClipboardReaderX11();
  ClipboardReaderX11(const ClipboardReaderX11&) = delete;
  ClipboardReaderX11& operator=(const ClipboardReaderX11&) = delete;

  // `wanted` is asked between answers of the owner: once it says no (the
  // clipboard changed again), the read stops and gives nothing, as it does
  // at once when `stop` is requested.
  ForeignClipboard read(const Limits& limits, const std::function<bool()>& wanted, const Stop* stop = nullptr);

  // True once the X connection broke; open a new reader then.
  bool isBroken() const;

private:
  struct Transfer;

  std::unique_ptr<X11Connection> x_;
  xcb_atom_t clipboard_;
  xcb_atom_t targets_;
  xcb_atom_t incr_;
  xcb_atom_t property_;
  // Text targets, the preferred first, and whether each is Latin-1.
  std::vector<std::pair<xcb_atom_t, bool>> textTargets_;
  std::vector<std::pair<xcb_atom_t, std::string>> pictureTargets_;
};

}  // namespace zelvo
