#pragma once

// Another X client that owns the clipboard and answers as the test tells
// it: TARGETS, then each offered type handed over by INCR in pieces that it
// counts, promptly, slowly or in a flood that nobody asked for, or no answer
// at all. On a thread of its own, as another program would be. Header-only:
// only tests that link XCB include it.

#include "app/session/x11/x11_connection.h"

#include <QByteArray>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo::testing {

class X11ClipboardOwner {
public:
  using Clock = std::chrono::steady_clock;

  struct Offer {
    std::string type;             // the target, "image/png" or "UTF8_STRING"
    std::uint32_t announced = 0;  // the INCR lower bound
    std::vector<QByteArray> pieces;
    bool silent = false;  // answers nothing at all
    // Each piece waits this long after the requestor took the one before.
    std::chrono::milliseconds pieceDelay{0};
    // Once the requestor has taken the start of the transfer, writes the
    // first piece into its property over and over, taken or not.
    bool flood = false;
  };

  explicit X11ClipboardOwner(Offer offer) : X11ClipboardOwner(std::vector<Offer>{std::move(offer)}) {}

  // Offers every type at once; TARGETS lists them in this order.
  explicit X11ClipboardOwner(std::vector<Offer> offers) : offers_(std::move(offers)) {
    x_ = X11Connection::open({});
    if (!x_) {
      return;
    }
    xcb_connection_t* c = x_->get();
    clipboard_ = x_->internAtom("CLIPBOARD");
    targets_ = x_->internAtom("TARGETS");
    incr_ = x_->internAtom("INCR");
    for (const Offer& offer : offers_) {
      types_.push_back(x_->internAtom(offer.type));
    }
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
  // The pieces handed over so far, of every type.
  int piecesServed() const { return served_.load(); }
  bool askedForPicture() const { return askedForPicture_.load(); }
  // Every request, TARGETS included, answered or not.
  int requestsSeen() const { return requests_.load(); }

private:
  struct Transfer {
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    std::size_t offer = 0;
    std::size_t next = 0;
    bool ended = false;
    std::optional<Clock::time_point> due;  // when the next piece goes out
  };

  void serve() {
    xcb_connection_t* c = x_->get();
    for (;;) {
      while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        handle(*event);
      }
      if (xcb_connection_has_error(c) != 0) {
        return;
      }
      int timeout = -1;
      if (flood_) {
        floodOnce();
        timeout = 0;
      } else {
        const auto now = Clock::now();
        for (Transfer& transfer : transfers_) {
          if (!transfer.due) {
            continue;
          }
          if (*transfer.due <= now) {
            transfer.due.reset();
            servePiece(transfer);
          } else {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*transfer.due - now).count();
            timeout = timeout < 0 ? static_cast<int>(wait) : std::min(timeout, static_cast<int>(wait));
          }
        }
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(fds, 2, timeout);
      if (fds[1].revents != 0) {
        return;
      }
    }
  }

  void handle(const xcb_generic_event_t& event) {
    xcb_connection_t* c = x_->get();
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == 0) {
      // Writing into a window that went away.
      const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
      if (flood_ && error.resource_id == flood_->requestor) {
        flood_.reset();
      }
    } else if (type == XCB_SELECTION_REQUEST) {
      const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
      ++requests_;
      const auto offered = std::find(types_.begin(), types_.end(), request.target);
      if (offered != types_.end() && offers_[offered - types_.begin()].type.starts_with("image/")) {
        askedForPicture_ = true;
      }
      xcb_atom_t property = request.property;
      if (request.target == targets_) {
        if (std::all_of(offers_.begin(), offers_.end(), [](const Offer& offer) { return offer.silent; })) {
          return;
        }
        std::vector<xcb_atom_t> atoms = {targets_};
        atoms.insert(atoms.end(), types_.begin(), types_.end());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
      } else if (offered != types_.end()) {
        const std::size_t index = offered - types_.begin();
        const Offer& offer = offers_[index];
        if (offer.silent) {
          return;
        }
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &offer.announced);
        transfers_.push_back(Transfer{request.requestor, property, index, 0, false, std::nullopt});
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
      if (notify.state != XCB_PROPERTY_DELETE || flood_) {
        return;
      }
      // The requestor took the last piece: the oldest transfer into that
      // property gets the next one, or the empty end.
      const auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
        return t.requestor == notify.window && t.property == notify.atom && !t.ended;
      });
      if (transfer == transfers_.end() || transfer->due) {
        return;
      }
      if (offers_[transfer->offer].flood) {
        flood_ = *transfer;
        return;
      }
      const auto delay = offers_[transfer->offer].pieceDelay;
      if (delay.count() > 0) {
        transfer->due = Clock::now() + delay;
      } else {
        servePiece(*transfer);
      }
    }
  }

  void servePiece(Transfer& transfer) {
    const Offer& offer = offers_[transfer.offer];
    QByteArray piece;
    if (transfer.next < offer.pieces.size()) {
      piece = offer.pieces[transfer.next++];
      ++served_;
    } else {
      transfer.ended = true;
    }
    xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, types_[transfer.offer],
                        8, static_cast<std::uint32_t>(piece.size()), piece.constData());
    xcb_flush(x_->get());
  }

  // A few writes, then a round trip, so that the server is never far behind.
  void floodOnce() {
    xcb_connection_t* c = x_->get();
    const QByteArray& piece = offers_[flood_->offer].pieces.front();
    for (int i = 0; i < 16; ++i) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, flood_->requestor, flood_->property, types_[flood_->offer], 8,
                          static_cast<std::uint32_t>(piece.size()), piece.constData());
    }
    x_->reply(xcb_get_input_focus_reply, xcb_get_input_focus(c));
  }

  std::vector<Offer> offers_;
  std::unique_ptr<X11Connection> x_;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> types_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  // The serving thread's: transfers oldest first, and the one flooded.
  std::vector<Transfer> transfers_;
  std::optional<Transfer> flood_;
  std::atomic<int> served_{0};
  std::atomic<int> requests_{0};
  std::atomic<bool> askedForPicture_{false};
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace zelvo::testing
