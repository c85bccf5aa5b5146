#pragma once

#include "core/session/session_link.h"

#include <cstdint>
#include <memory>

namespace zelvo {

// The sessions one after another, as the thread that serves them sees them
// begin and end. Work that a session's message starts takes the current
// session's ticket; its result goes out only through linkFor(ticket), which
// gives that session's link while the session lasts and nothing once it has
// ended, so a late result is dropped instead of reaching the next device.
//
// Used on one thread (the controller's: the main thread); a ticket is a
// value that may travel to any thread and back.
class SessionLedger {
public:
  class Ticket {
  public:
    // A ticket of no session: its results go nowhere.
    Ticket() = default;

  private:
    friend class SessionLedger;
    Ticket(std::uint64_t turn, std::weak_ptr<SessionLink> link) : turn_(turn), link_(std::move(link)) {}
    std::uint64_t turn_ = 0;
    std::weak_ptr<SessionLink> link_;
  };

  // A session has begun on `link`; whatever was current has ended.
  void begin(const std::shared_ptr<SessionLink>& link);
  // The current session has ended.
  void end();

  // The current session's ticket (of no session between sessions).
  Ticket ticket() const;
  // The link to send a result of `ticket`'s work on: its session's, while
  // that session is the current one; nothing otherwise.
  std::shared_ptr<SessionLink> linkFor(const Ticket& ticket) const;

private:
  // Raised by every begin and end; 0 is no session's.
  std::uint64_t turn_ = 0;
  std::weak_ptr<SessionLink> link_;
};

}  // namespace zelvo
