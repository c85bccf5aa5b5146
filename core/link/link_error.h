#pragma once

#include "core/link/auth_failure.h"
#include "core/link/connection_error.h"
#include "core/protocol/vocabulary.h"

#include <optional>
#include <string>
#include <variant>

namespace zelvo {

// How a link ended. Produced by the framed connection and the links, passed
// to the session-end callback, shown to the client's user through message()
// and used by the client's retry decision. A value; any thread.
class LinkError {
public:
  // The connection could not be made or was lost; the text says why.
  struct HostUnreachable {
    std::string detail;
    bool operator==(const HostUnreachable&) const = default;
  };
  // The host refused the client.
  struct TrustRejected {
    AuthFailure reason;
    bool operator==(const TrustRejected&) const = default;
  };
  // A frame, record or message could not be processed.
  struct ProtocolError {
    std::string detail;
    bool operator==(const ProtocolError&) const = default;
  };
  // The connection ended, with the reason the closing side sent, if any.
  struct Closed {
    std::optional<CloseReason> reason;
    bool operator==(const Closed&) const = default;
  };
  // The handshake did not complete in time.
  struct Timeout {
    bool operator==(const Timeout&) const = default;
  };
  // The system refused the connection by policy.
  struct NetworkPermissionDenied {
    bool operator==(const NetworkPermissionDenied&) const = default;
  };
  // The host's key is not the pinned one.
  struct HostKeyMismatch {
    bool operator==(const HostKeyMismatch&) const = default;
  };
  // The peer speaks another handshake version.
  struct IncompatibleVersion {
    bool operator==(const IncompatibleVersion&) const = default;
  };

  using Value = std::variant<HostUnreachable, TrustRejected, ProtocolError, Closed, Timeout, NetworkPermissionDenied,
                             HostKeyMismatch, IncompatibleVersion>;

  static LinkError hostUnreachable(std::string detail) { return LinkError(HostUnreachable{std::move(detail)}); }
  static LinkError trustRejected(AuthFailure reason) { return LinkError(TrustRejected{reason}); }
  static LinkError protocolError(std::string detail) { return LinkError(ProtocolError{std::move(detail)}); }
  static LinkError closed(std::optional<CloseReason> reason = std::nullopt) { return LinkError(Closed{reason}); }
  static LinkError timeout() { return LinkError(Timeout{}); }
  static LinkError networkPermissionDenied() { return LinkError(NetworkPermissionDenied{}); }
  static LinkError hostKeyMismatch() { return LinkError(HostKeyMismatch{}); }
  static LinkError incompatibleVersion() { return LinkError(IncompatibleVersion{}); }

  // The error of a connection that could not be made (its waiting state).
  static LinkError fromWaitingError(const ConnectionError& error);

  const Value& value() const { return value_; }
  template <typename Case>
  const Case* as() const {
    return std::get_if<Case>(&value_);
  }

  // Whether trying again may help: an unreachable host, a timeout, and a
  // close without a reason or because sharing stopped or the host locked.
  bool isRetryable() const;
  // The user-facing text shown by the client.
  std::string message() const;
  // A short text for log lines: the case name and its payload.
  std::string text() const;

  bool operator==(const LinkError&) const = default;

private:
  explicit LinkError(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace zelvo
