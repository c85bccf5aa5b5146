/*
 * Checks LinkError from three sides: the sentence it shows and whether a retry makes sense, its
 * equality, and the translation of a ConnectionError met while waiting to connect. The first and
 * last are tables whose rows hold an input and the expected result, walked by a loop that names
 * the row when a check fails. Equality has its own test because the mapping table compares whole
 * LinkError values, so a comparison that ignored the detail text would let wrong mappings pass.
 */
#include "core/link/link_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// One error with the exact sentence and retry decision it must give. The loop sees only the rows
// listed, so a new kind or reason needs a row of its own.
struct MessageCase {
  LinkError error;
  std::string message;
  bool retryable;
};

TEST(LinkErrorTest, MessagesAndRetryDecisions) {
  // Begins by closing the parenthesis opened before the detail: "no route" gives "Can't reach the
  // computer (no route). Check it's awake", and an empty detail leaves "()" in the sentence.
  const std::string unreachable = "). Check it's awake, signed in and sharing, with Connect from anywhere on.";
  // Shared by invitationInvalid and invitationUsed, which must read the same.
  const std::string invalidCode = "The pairing code isn't valid any more. Create a new one on the computer.";
  // Retry follows the reason, not the sentence: closed() without a reason, userDisconnected and
  // protocolError all read "The connection closed.", yet of these three only the first is
  // retryable.
  const std::vector<MessageCase> cases = {
      {LinkError::hostUnreachable("no route"), "Can't reach the computer (no route" + unreachable, true},
      {LinkError::hostUnreachable(""), "Can't reach the computer (" + unreachable, true},
      {LinkError::trustRejected(AuthFailure::unknownDevice), "This computer no longer trusts this iPhone. Pair again.",
       false},
      {LinkError::trustRejected(AuthFailure::invitationInvalid), invalidCode, false},
      {LinkError::trustRejected(AuthFailure::invitationExpired),
       "The pairing code expired. Create a new one on the computer.", false},
      {LinkError::trustRejected(AuthFailure::invitationUsed), invalidCode, false},
      {LinkError::trustRejected(AuthFailure::pairingDeclined), "Pairing was declined on the computer.", false},
      {LinkError::trustRejected(AuthFailure::busy), "The computer is busy with another request.", false},
      {LinkError::trustRejected(AuthFailure::badSignature), "Authentication failed.", false},
      {LinkError::protocolError("malformed"), "Connection error: malformed", false},
      {LinkError::closed(CloseReason::hostStopped), "Sharing stopped on the computer.", true},
      {LinkError::closed(CloseReason::revoked), "This device was removed on the computer.", false},
      {LinkError::closed(CloseReason::replaced), "Another device took over.", false},
      {LinkError::closed(CloseReason::displayRemoved), "The shared display was disconnected.", false},
      {LinkError::closed(CloseReason::permissionRevoked),
       "The computer's screen can no longer be read: its X server closed the connection.", false},
      {LinkError::closed(CloseReason::sessionLocked), "The computer went to sleep or locked.", true},
      {LinkError::closed(), "The connection closed.", true},
      {LinkError::closed(CloseReason::userDisconnected), "The connection closed.", false},
      {LinkError::closed(CloseReason::protocolError), "The connection closed.", false},
      {LinkError::timeout(), "The computer didn't answer in time.", true},
      {LinkError::networkPermissionDenied(),
       "Local Network access is off for Zelvo. Tap Open Settings and turn on Local Network.", false},
      {LinkError::hostKeyMismatch(), "This computer's identity changed. Remove it and pair again.", false},
      {LinkError::incompatibleVersion(), "Zelvo versions don't match. Update both apps.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text());
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.isRetryable(), c.retryable);
  }
}

TEST(LinkErrorTest, EqualityComparesCaseAndPayload) {
  // Same kind, different detail: the payload alone must tell them apart.
  EXPECT_NE(LinkError::hostUnreachable("a"), LinkError::hostUnreachable("b"));
  EXPECT_EQ(LinkError::hostUnreachable("a"), LinkError::hostUnreachable("a"));
  // Having no reason is a value of its own, unequal to hostStopped.
  EXPECT_NE(LinkError::closed(), LinkError::closed(CloseReason::hostStopped));
  // The same text "x" under two kinds must differ, so comparing texts is not enough.
  EXPECT_NE(LinkError::protocolError("x"), LinkError::hostUnreachable("x"));
  EXPECT_NE(LinkError::trustRejected(AuthFailure::busy), LinkError::trustRejected(AuthFailure::badSignature));
}

struct WaitingCase {
  std::string name;
  ConnectionError error;
  LinkError expected;
};

TEST(LinkErrorTest, MapsWaitingErrorsBySymbolicCode) {
  using Domain = ConnectionError::Domain;
  // The result depends on domain and code together. ENETDOWN and EHOSTUNREACH share the phrase "no
  // route" and ECONNREFUSED becomes "not sharing", while ETIMEDOUT keeps the error's own text. The
  // Domain::other rows carry code 0, so only their text can lead to networkPermissionDenied.
  const std::vector<WaitingCase> cases = {
      {"name lookup", {Domain::nameLookup, 1, "Host not found"}, LinkError::hostUnreachable("name lookup failed")},
      {"network down", ConnectionError::posix(ENETDOWN), LinkError::hostUnreachable("no route")},
      {"host unreachable", ConnectionError::posix(EHOSTUNREACH), LinkError::hostUnreachable("no route")},
      {"refused", ConnectionError::posix(ECONNREFUSED), LinkError::hostUnreachable("not sharing")},
      // The other platform's numbers mean something else here.
      {"darwin ECONNREFUSED number", ConnectionError::posix(61),
       LinkError::hostUnreachable(ConnectionError::posix(61).text)},
      {"policy text", {Domain::other, 0, "Denied by POLICY"}, LinkError::networkPermissionDenied()},
      {"-65570 text", {Domain::other, 0, "DNSServiceError -65570"}, LinkError::networkPermissionDenied()},
      {"timed out", ConnectionError::posix(ETIMEDOUT),
       LinkError::hostUnreachable(ConnectionError::posix(ETIMEDOUT).text)},
      // A refusal number from another domain is not a POSIX refusal.
      {"tls code equal to ECONNREFUSED",
       {Domain::tls, ECONNREFUSED, "handshake failure"},
       LinkError::hostUnreachable("handshake failure")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinkError::fromWaitingError(c.error), c.expected);
  }
}

}  // namespace
}  // namespace zelvo
