/*
 * Opens a connection to an X server through xcb and wraps its calls so that replies, errors and
 * events come back as owned values. open connects and finds the screen, and every other method
 * works on the connection it leaves behind. Extensions are negotiated when first asked for and the
 * answer is kept. Protocol errors and a lost connection both become an X11Error.
 */
#include "app/session/x11/x11_connection.h"

#include "app/session/x11/x11_opening_lock.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zelvo {
namespace {

// Indexed by the core protocol's error code, so the order must stay. Codes start at 1; the empty
// entry only fills place 0.
constexpr const char* coreErrorNames[] = {
    "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
};

// Asks first whether the server has the extension, then for its version, waiting for the answers.
// No version is turned down here: the caller gets the server's answer and must compare it with
// what it needs.
std::optional<X11ExtensionInfo> negotiate(xcb_connection_t* connection, X11Extension which) {
  xcb_extension_t* id = nullptr;
  switch (which) {
    case X11Extension::shm:
      id = &xcb_shm_id;
      break;
    case X11Extension::damage:
      id = &xcb_damage_id;
      break;
    case X11Extension::xfixes:
      id = &xcb_xfixes_id;
      break;
    case X11Extension::randr:
      id = &xcb_randr_id;
      break;
    case X11Extension::xtest:
      id = &xcb_test_id;
      break;
  }
  // xcb owns this record and keeps it with the connection, so it must not be freed.
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, id);
  if (!data || !data->present) {
    return std::nullopt;
  }
  X11ExtensionInfo info{data->major_opcode, data->first_event, data->first_error, 0, 0};
  xcb_generic_error_t* error = nullptr;
  // Each reply type is read through its own accessor; the version fields are
  // what every one of them has in common.
  auto take = [&](auto* reply, auto major, auto minor) -> bool {
    // The arguments are evaluated before the call, so error already holds what the reply function
    // stored. Owning it here frees it on either path.
    XcbPtr<xcb_generic_error_t> failure(error);
    if (!reply) {
      return false;
    }
    info.majorVersion = major(reply);
    info.minorVersion = minor(reply);
    // xcb allocates replies with malloc, and this one is a plain pointer.
    std::free(reply);
    return true;
  };
  bool ok = false;
  switch (which) {
    case X11Extension::shm:
      ok = take(
          xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), &error),
          [](auto* r) { return r->major_version; }, [](auto* r) { return r->minor_version; });
      break;
    case X11Extension::damage:
      // The numbers sent are the version this side asks for; the server may answer with a lower
      // one, and that is what info keeps.
      ok = take(
          xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), &error),
          [](auto* r) { return r->major_version; }, [](auto* r) { return r->minor_version; });
      break;
    case X11Extension::xfixes:
      ok = take(
          xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), &error),
          [](auto* r) { return r->major_version; }, [](auto* r) { return r->minor_version; });
      break;
    case X11Extension::randr:
      ok = take(
          xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), &error),
          [](auto* r) { return r->major_version; }, [](auto* r) { return r->minor_version; });
      break;
    case X11Extension::xtest:
      ok = take(
          xcb_test_get_version_reply(connection, xcb_test_get_version(connection, 2, 2), &error),
          [](auto* r) { return r->major_version; }, [](auto* r) { return r->minor_version; });
      break;
  }
  if (!ok) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

// Copies the fields, so the result outlives the xcb error, which check frees on return.
X11Error X11Error::from(const xcb_generic_error_t& error) {
  X11Error result;
  result.code = error.error_code;
  result.majorOpcode = error.major_code;
  result.minorOpcode = error.minor_code;
  result.resource = error.resource_id;
  return result;
}

// No error packet exists in this case, so only the flag is set, and describe looks at it first.
X11Error X11Error::lost() {
  X11Error result;
  result.connectionLost = true;
  return result;
}

// Code 3 on request 20.0 gives "X error 3 (BadWindow) on request 20.0". Extension errors lie
// beyond the table and show their number alone.
std::string X11Error::describe() const {
  if (connectionLost) {
    return "X connection lost";
  }
  std::string text = "X error " + std::to_string(code);
  if (code > 0 && code < std::size(coreErrorNames)) {
    text += std::string(" (") + coreErrorNames[code] + ")";
  }
  return text + " on request " + std::to_string(majorOpcode) + "." + std::to_string(minorOpcode);
}

// Returns null on failure and then explains it in failure, which may be null and is left untouched
// on success.
std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName, std::string* failure) {
  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> connection;
  {
    std::lock_guard opening(x11OpeningLock());
    // A null name makes xcb use DISPLAY. The screen number comes from the name's end: ":0.1" gives
    // 1.
    connection.reset(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
  }
  const std::string shown = displayName.empty() ? "$DISPLAY" : displayName;
  // xcb_connect returns an object even when it fails, so the error has to be asked for; that
  // object needs disconnecting too, which its owner does on return.
  if (!connection || xcb_connection_has_error(connection.get())) {
    if (failure) {
      *failure = "cannot connect to the X server at " + shown;
    }
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // The screens form a list that can only be walked. With one screen and number 2, the first step
  // leaves rem at 0 and the check below reports it.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  if (screens.rem <= 0 || !screens.data) {
    if (failure) {
      *failure = "the X server at " + shown + " has no screen " + std::to_string(screenNumber);
    }
    return nullptr;
  }
  // The screen points into the setup data that the connection owns, so it is valid only as long as
  // connection_.
  return std::unique_ptr<X11Connection>(new X11Connection(std::move(connection), screens.data, displayName));
}

X11Connection::X11Connection(std::unique_ptr<xcb_connection_t, Disconnect> connection, const xcb_screen_t* screen,
                             std::string displayName)
    : connection_(std::move(connection)), screen_(screen), displayName_(std::move(displayName)) {}

X11Connection::~X11Connection() = default;

// For waiting only: the connection still owns the descriptor. Events xcb has already read do not
// make it readable, so drain the queue before waiting.
int X11Connection::fileDescriptor() const { return xcb_get_file_descriptor(connection_.get()); }

// An xcb connection does not recover from an error; once this is true, a new one must be opened.
bool X11Connection::isBroken() const { return xcb_connection_has_error(connection_.get()) != 0; }

// An empty slot means not asked yet; a slot holding nullopt means asked and not available. A
// failure is therefore kept as well and not tried again.
std::optional<X11ExtensionInfo> X11Connection::extension(X11Extension which) {
  auto& slot = extensions_[static_cast<std::size_t>(which)];
  if (!slot) {
    slot = negotiate(connection_.get(), which);
  }
  return *slot;
}

// Waits for the server, and needs a cookie from a checked request. No error is also what a broken
// connection yields, so that is tested before reporting success.
std::optional<X11Error> X11Connection::check(xcb_void_cookie_t cookie) const {
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
  if (error) {
    return X11Error::from(*error);
  }
  if (isBroken()) {
    return X11Error::lost();
  }
  return std::nullopt;
}

// For a checked request whose outcome nobody wants: without waiting, it tells xcb to drop the
// error instead of keeping it.
void X11Connection::discard(xcb_void_cookie_t cookie) const { xcb_discard_reply(connection_.get(), cookie.sequence); }

xcb_atom_t X11Connection::internAtom(std::string_view name, bool onlyIfExists) const {
  // The length field has 16 bits: a name of 65537 bytes would wrap to 1 and ask for another atom.
  if (name.size() > UINT16_MAX) {
    return XCB_ATOM_NONE;
  }
  auto cookie =
      xcb_intern_atom(connection_.get(), onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data());
  auto answer = reply(xcb_intern_atom_reply, cookie);
  // None stands for a failed request as well as for a name the server does not know when
  // onlyIfExists is set.
  return answer ? answer->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> X11Connection::atomName(xcb_atom_t atom) const {
  auto answer = reply(xcb_get_atom_name_reply, xcb_get_atom_name(connection_.get(), atom));
  if (!answer) {
    return std::nullopt;
  }
  // The name in the reply has no terminating zero, hence the explicit length.
  return std::string(xcb_get_atom_name_name(answer.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(answer.get())));
}

// Reads from the socket without blocking. Null means no event or a broken connection, which
// isBroken tells apart. Errors of unchecked requests arrive here too, with response type 0.
XcbPtr<xcb_generic_event_t> X11Connection::pollEvent() const {
  return XcbPtr<xcb_generic_event_t>(xcb_poll_for_event(connection_.get()));
}

// Takes only what xcb has already read, such as events that came in while a reply was awaited.
XcbPtr<xcb_generic_event_t> X11Connection::pollQueuedEvent() const {
  return XcbPtr<xcb_generic_event_t>(xcb_poll_for_queued_event(connection_.get()));
}

// Requests gather in a buffer; without this, one that awaits no reply may stay there while the
// caller sleeps on the descriptor.
void X11Connection::flush() const { xcb_flush(connection_.get()); }

}  // namespace zelvo
