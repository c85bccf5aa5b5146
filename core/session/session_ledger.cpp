#include "core/session/session_ledger.h"

namespace zelvo {

void SessionLedger::begin(const std::shared_ptr<SessionLink>& link) {
  ++turn_;
  link_ = link;
}

void SessionLedger::end() {
  ++turn_;
  link_.reset();
}

SessionLedger::Ticket SessionLedger::ticket() const {
  if (link_.expired()) {
    return Ticket();
  }
  return Ticket(turn_, link_);
}

std::shared_ptr<SessionLink> SessionLedger::linkFor(const Ticket& ticket) const {
  if (ticket.turn_ == 0 || ticket.turn_ != turn_) {
    return nullptr;
  }
  return ticket.link_.lock();
}

}  // namespace zelvo
