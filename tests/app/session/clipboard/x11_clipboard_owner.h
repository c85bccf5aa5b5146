#pragma once

// Another X client that owns the clipboard and answers as the test tells
// it: TARGETS, then one picture type handed over by INCR in pieces that it
// counts, or no answer at all. On a thread of its own, as another program
// would be. Header-only: only tests that link XCB include it.

#include "app/session/x11/x11_connection.h"

#include <QByteArray>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo::testing {

class X11ClipboardOwner {
public:
  struct Offer {
    std::string type;             // the picture's target, "image/png"
    std::uint32_t announced = 0;  // the INCR lower bound
    std::vector<QByteArray> pieces;
    bool silent = false;  // answers nothing at all
  };

  explicit X11ClipboardOwner(Offer offer) : offer_(std::move(offer)) {
    x_ = X11Connection::open({});
    if (!x_) {
      return;
    }
    xcb_connection_t* c = x_->get();
    clipboard_ = x_->internAtom("CLIPBOARD");
    targets_ = x_->internAtom("TARGETS");
    incr_ = x_->internAtom("INCR");
    type_ = x_->internAtom(offer_.type);
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, window_, clipboard_, XCB_CURRENT_TIME);
    auto owner = x_->reply(xcb_get_selection_owner_reply, xcb_get_selection_owner(c, clipboard_));
    if (!owner || owner->owner != window_) {
      return;
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }

  ~X11ClipboardOwner() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) {
      ::close(stop_);
    }
  }
  X11ClipboardOwner(const X11ClipboardOwner&) = delete;
  X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

  bool owns() const { return thread_.joinable(); }
  // The pieces of the picture handed over so far.
  int piecesServed() const { return served_.load(); }
  bool askedForPicture() const { return askedForPicture_.load(); }

private:
  struct Transfer {
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    std::size_t next = 0;
    bool ended = false;
  };

  void serve() {
    xcb_connection_t* c = x_->get();
    for (;;) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_, POLLIN, 0}};
      while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        handle(*event);
      }
      if (xcb_connection_has_error(c) != 0) {
        return;
      }
      ::poll(fds, 2, -1);
      if (fds[1].revents != 0) {
        return;
      }
    }
  }

  void handle(const xcb_generic_event_t& event) {
    xcb_connection_t* c = x_->get();
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == XCB_SELECTION_REQUEST) {
      const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
      if (request.target == type_) {
        askedForPicture_ = true;
      }
      if (offer_.silent) {
        return;
      }
      xcb_atom_t property = request.property;
      if (request.target == targets_) {
        const xcb_atom_t atoms[] = {targets_, type_};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2, atoms);
      } else if (request.target == type_) {
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &offer_.announced);
        transfer_ = Transfer{request.requestor, property, 0, false};
      } else {
        property = XCB_ATOM_NONE;
      }
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = request.time;
      notify.requestor = request.requestor;
      notify.selection = request.selection;
      notify.target = request.target;
      notify.property = property;
      xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
      xcb_flush(c);
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notify.window != transfer_.requestor || notify.atom != transfer_.property ||
          notify.state != XCB_PROPERTY_DELETE || transfer_.ended) {
        return;
      }
      // The requestor took the last piece: the next, or the empty end.
      QByteArray piece;
      if (transfer_.next < offer_.pieces.size()) {
        piece = offer_.pieces[transfer_.next++];
        ++served_;
      } else {
        transfer_.ended = true;
      }
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer_.requestor, transfer_.property, type_, 8,
                          static_cast<std::uint32_t>(piece.size()), piece.constData());
      xcb_flush(c);
    }
  }

  Offer offer_;
  std::unique_ptr<X11Connection> x_;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t type_ = XCB_ATOM_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  Transfer transfer_;  // the serving thread's
  std::atomic<int> served_{0};
  std::atomic<bool> askedForPicture_{false};
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace zelvo::testing
