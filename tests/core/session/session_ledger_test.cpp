#include "core/session/session_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zelvo {
namespace {

class RecordingLink final : public SessionLink {
public:
  void send(WireMessage) override {}
  void close(CloseReason) override {}
};

// A ticket taken at some moment of the sessions' history, and what a result
// of its work finds later: the link of its own session while that lasts,
// nothing once it has ended, whatever came next.
TEST(SessionLedgerTest, AResultGoesToItsOwnSessionOnlyWhileItLasts) {
  struct Case {
    const char* name;
    // Builds the history up to the ticket, then on to the result; "a" and
    // "b" are the two sessions' links.
    std::function<SessionLedger::Ticket(SessionLedger&, std::shared_ptr<SessionLink>&, std::shared_ptr<SessionLink>&)>
        history;
    std::string sentTo;  // "a", "b" or "" (nowhere)
  };
  const Case cases[] = {
      {"during its session",
       [](SessionLedger& l, auto& a, auto&) {
         l.begin(a);
         return l.ticket();
       },
       "a"},
      {"after its session ended",
       [](SessionLedger& l, auto& a, auto&) {
         l.begin(a);
         auto ticket = l.ticket();
         l.end();
         return ticket;
       },
       ""},
      {"after the next session began",
       [](SessionLedger& l, auto& a, auto& b) {
         l.begin(a);
         auto ticket = l.ticket();
         l.end();
         l.begin(b);
         return ticket;
       },
       ""},
      {"replaced without an end in between",
       [](SessionLedger& l, auto& a, auto& b) {
         l.begin(a);
         auto ticket = l.ticket();
         l.begin(b);
         return ticket;
       },
       ""},
      {"taken between sessions",
       [](SessionLedger& l, auto& a, auto& b) {
         l.begin(a);
         l.end();
         auto ticket = l.ticket();
         l.begin(b);
         return ticket;
       },
       ""},
      {"taken in the next session",
       [](SessionLedger& l, auto& a, auto& b) {
         l.begin(a);
         l.end();
         l.begin(b);
         return l.ticket();
       },
       "b"},
      {"its link gone",
       [](SessionLedger& l, auto& a, auto&) {
         l.begin(a);
         auto ticket = l.ticket();
         a.reset();
         return ticket;
       },
       ""},
      {"no session ever", [](SessionLedger& l, auto&, auto&) { return l.ticket(); }, ""},
      {"a ticket of nothing",
       [](SessionLedger& l, auto& a, auto&) {
         l.begin(a);
         return SessionLedger::Ticket();
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionLedger ledger;
    std::shared_ptr<SessionLink> a = std::make_shared<RecordingLink>();
    std::shared_ptr<SessionLink> b = std::make_shared<RecordingLink>();
    const SessionLink* const aAddress = a.get();
    const SessionLink* const bAddress = b.get();
    const auto ticket = c.history(ledger, a, b);
    const auto link = ledger.linkFor(ticket);
    const std::string sentTo = !link ? "" : link.get() == aAddress ? "a" : link.get() == bAddress ? "b" : "?";
    EXPECT_EQ(sentTo, c.sentTo);
  }
}

}  // namespace
}  // namespace zelvo
