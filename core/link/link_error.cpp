/*
 * Turns connection failures into link errors and answers for each error whether to retry, what to
 * show the user and what to log. `fromWaitingError` does the sorting; the other methods visit the
 * stored variant. `message` and `text` name every case without a catch-all, so a new case does not
 * compile until it has both texts.
 */
#include "core/link/link_error.h"

#include "core/protocol/overloaded.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace zelvo {

namespace {

std::string lowercase(std::string text) {
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values
  // other than EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An invalid and a used invitation share one text, since the remedy is the same: a new code. The
// return after the switch catches values outside the enumeration.
std::string trustMessage(AuthFailure reason) {
  switch (reason) {
    case AuthFailure::unknownDevice:
      return "This computer no longer trusts this iPhone. Pair again.";
    case AuthFailure::invitationInvalid:
    case AuthFailure::invitationUsed:
      return "The pairing code isn't valid any more. Create a new one on the computer.";
    case AuthFailure::invitationExpired:
      return "The pairing code expired. Create a new one on the computer.";
    case AuthFailure::pairingDeclined:
      return "Pairing was declined on the computer.";
    case AuthFailure::busy:
      return "The computer is busy with another request.";
    case AuthFailure::badSignature:
      return "Authentication failed.";
  }
  return "Authentication failed.";
}

std::string closedMessage(std::optional<CloseReason> reason) {
  if (!reason) {
    return "The connection closed.";
  }
  switch (*reason) {
    case CloseReason::hostStopped:
      return "Sharing stopped on the computer.";
    case CloseReason::revoked:
      return "This device was removed on the computer.";
    case CloseReason::replaced:
      return "Another device took over.";
    case CloseReason::displayRemoved:
      return "The shared display was disconnected.";
    case CloseReason::permissionRevoked:
      return "The computer's screen can no longer be read: its X server closed the connection.";
    case CloseReason::sessionLocked:
      return "The computer went to sleep or locked.";
    case CloseReason::userDisconnected:
    case CloseReason::protocolError:
      return "The connection closed.";
  }
  return "The connection closed.";
}

}  // namespace

// The checks run from the most specific to the least: the domain, then known errno codes, then the
// wording. The first match wins, so a failed name lookup stays unreachable even if its text
// mentions a policy.
LinkError LinkError::fromWaitingError(const ConnectionError& error) {
  if (error.domain == ConnectionError::Domain::nameLookup) {
    return hostUnreachable("name lookup failed");
  }
  if (error.domain == ConnectionError::Domain::posix) {
    switch (error.code) {
      case ENETDOWN:
      case EHOSTUNREACH:
        return hostUnreachable("no route");
      // A refusal means that an address answered but nothing accepted the connection there, hence
      // a different detail from a missing route.
      case ECONNREFUSED:
        return hostUnreachable("not sharing");
      default:
        break;
    }
  }
  // Reached by errors of any domain but name lookup, and by errno codes not handled above.
  // Lowercasing lets "Policy" and "POLICY" match as well.
  if (error.text.find("-65570") != std::string::npos || lowercase(error.text).find("policy") != std::string::npos) {
    return networkPermissionDenied();
  }
  // The system's own text becomes the detail, which `message` shows to the user in parentheses.
  return hostUnreachable(error.text);
}

bool LinkError::isRetryable() const {
  // The typed lambdas win over the generic one in overload resolution, so the last one takes only
  // the cases not named. A new case therefore counts as not retryable until it gets a lambda of
  // its own.
  return std::visit(Overloaded{
                        [](const HostUnreachable&) { return true; },
                        [](const Timeout&) { return true; },
                        [](const Closed& closed) {
                          // The empty test must come first, since the comparisons after it
                          // dereference the optional. A close because another device took over
                          // gives false, so the two devices do not keep displacing each other by
                          // retrying.
                          return !closed.reason || *closed.reason == CloseReason::hostStopped ||
                                 *closed.reason == CloseReason::sessionLocked;
                        },
                        [](const auto&) { return false; },
                    },
                    value_);
}

std::string LinkError::message() const {
  // `std::visit` needs the same return type from every lambda, which is why the bare literals are
  // wrapped in std::string.
  return std::visit(
      Overloaded{
          [](const HostUnreachable& error) {
            return "Can't reach the computer (" + error.detail +
                   "). Check it's awake, signed in and sharing, with Connect from anywhere on.";
          },
          [](const TrustRejected& error) { return trustMessage(error.reason); },
          [](const ProtocolError& error) { return "Connection error: " + error.detail; },
          [](const Closed& error) { return closedMessage(error.reason); },
          [](const Timeout&) { return std::string("The computer didn't answer in time."); },
          [](const NetworkPermissionDenied&) {
            return std::string("Local Network access is off for Zelvo. Tap Open Settings and turn on Local Network.");
          },
          [](const HostKeyMismatch&) {
            return std::string("This computer's identity changed. Remove it and pair again.");
          },
          [](const IncompatibleVersion&) { return std::string("Zelvo versions don't match. Update both apps."); },
      },
      value_);
}

std::string LinkError::text() const {
  // Meant for logs, so it keeps the case name: a refused connection reads "hostUnreachable(not
  // sharing)" here, while `message` puts the same detail in a full sentence.
  return std::visit(
      Overloaded{
          [](const HostUnreachable& error) { return "hostUnreachable(" + error.detail + ")"; },
          [](const TrustRejected& error) { return "trustRejected(" + std::string(toString(error.reason)) + ")"; },
          [](const ProtocolError& error) { return "protocolError(" + error.detail + ")"; },
          [](const Closed& error) {
            return error.reason ? "closed(" + std::string(toString(*error.reason)) + ")" : std::string("closed");
          },
          [](const Timeout&) { return std::string("timeout"); },
          [](const NetworkPermissionDenied&) { return std::string("networkPermissionDenied"); },
          [](const HostKeyMismatch&) { return std::string("hostKeyMismatch"); },
          [](const IncompatibleVersion&) { return std::string("incompatibleVersion"); },
      },
      value_);
}

}  // namespace zelvo
