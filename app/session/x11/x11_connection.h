#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// XCB hands replies, errors and events out in malloc'd memory.
struct XcbFree {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// One failed X request, or the loss of the connection.
struct X11Error {
  std::uint8_t code = 0;
  std::uint8_t majorOpcode = 0;
  std::uint16_t minorOpcode = 0;
  std::uint32_t resource = 0;
  bool connectionLost = false;

  static X11Error from(const xcb_generic_error_t& error);
  static X11Error lost();

  // "X error 8 (BadMatch) on request 140.21" or "X connection lost".
  std::string describe() const;
};

enum class X11Extension { shm, damage, xfixes, randr, xtest };

// What the server offers of one extension, after version negotiation.
struct X11ExtensionInfo {
  std::uint8_t majorOpcode = 0;
  std::uint8_t firstEvent = 0;
  std::uint8_t firstError = 0;
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;

  bool atLeast(std::uint32_t major, std::uint32_t minor) const {
    return majorVersion > major || (majorVersion == major && minorVersion >= minor);
  }
};

// One XCB connection to an X server and its chosen screen. An X error never
// ends the process here: every request whose outcome matters is sent checked
// (or with a reply) and its error is returned to the caller.
//
// XCB itself is thread-safe, but this object caches extension data without a
// lock: use each connection from one thread or queue at a time.
class X11Connection {
public:
  // Connects to `displayName` (empty: $DISPLAY). Nothing, with the reason in
  // `failure` when given, when no server answers.
  static std::unique_ptr<X11Connection> open(const std::string& displayName, std::string* failure = nullptr);

  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_.get(); }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The name it was opened with (empty: $DISPLAY), for a second client of
  // the same server.
  const std::string& displayName() const { return displayName_; }
  int fileDescriptor() const;

  // True once the server went away or the stream broke; nothing works after.
  bool isBroken() const;

  // Looks the extension up and negotiates the version this program speaks
  // (MIT-SHM any, DAMAGE 1.1, XFIXES 5.0, RANDR 1.5, XTEST 2.2), once; later
  // calls return the cached answer. Nothing when the server lacks it.
  std::optional<X11ExtensionInfo> extension(X11Extension which);

  // Waits for a checked request's outcome.
  std::optional<X11Error> check(xcb_void_cookie_t cookie) const;
  // For clean-up requests sent checked whose outcome does not matter: the
  // error, if any, is dropped instead of queued as an event.
  void discard(xcb_void_cookie_t cookie) const;

  // Waits for a reply; nothing, with the reason in `error` when given, when
  // the request failed or the connection is gone.
  template <typename Reply, typename Cookie>
  XcbPtr<Reply> reply(Reply* (*receive)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie,
                      std::optional<X11Error>* error = nullptr) const {
    xcb_generic_error_t* raw = nullptr;
    XcbPtr<Reply> result(receive(connection_.get(), cookie, &raw));
    XcbPtr<xcb_generic_error_t> failure(raw);
    if (!result && error) {
      *error = failure ? X11Error::from(*failure) : X11Error::lost();
    }
    return result;
  }

  // XCB_ATOM_NONE when it fails (or, with onlyIfExists, when the server has
  // no such atom).
  xcb_atom_t internAtom(std::string_view name, bool onlyIfExists = false) const;
  std::optional<std::string> atomName(xcb_atom_t atom) const;

  // The next event, reading what the socket holds, without waiting.
  XcbPtr<xcb_generic_event_t> pollEvent() const;
  // The next event XCB has already read (along with replies), without
  // touching the socket.
  XcbPtr<xcb_generic_event_t> pollQueuedEvent() const;
  void flush() const;

private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  X11Connection(std::unique_ptr<xcb_connection_t, Disconnect> connection, const xcb_screen_t* screen,
                std::string displayName);

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  const xcb_screen_t* screen_;
  std::string displayName_;
  // Indexed by X11Extension; an engaged empty optional means "asked, absent".
  std::array<std::optional<std::optional<X11ExtensionInfo>>, 5> extensions_;
};

}  // namespace zelvo
