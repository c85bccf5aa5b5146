#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace zelvo::testing {

// Reads and drops what arrives on `fd` until the other end closes the
// connection (or resets it); false when it is still open after `limit`.
inline bool drainsUntilClosed(int fd, std::chrono::seconds limit) {
  timeval timeout{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const auto count = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (count == 0) {
      return true;
    }
    if (count < 0) {
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
}

}  // namespace zelvo::testing
