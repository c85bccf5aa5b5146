#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace zelvo {

// A failure of the transport under a framed connection, reduced to what the
// link's error mapping looks at: where it came from, its errno-style code and
// its text.
struct ConnectionError {
  enum class Domain {
    posix,       // an errno value from the socket layer
    nameLookup,  // the resolver could not turn a name into an address
    tls,         // certificate or TLS protocol failure
    webSocket,   // the WebSocket upgrade or framing failed
    other,
  };

  Domain domain = Domain::other;
  int code = 0;
  std::string text;

  static ConnectionError posix(int code);
  static ConnectionError fromErrorCode(const boost::system::error_code& error);

  bool operator==(const ConnectionError&) const = default;
};

}  // namespace zelvo
