#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

struct nlmsghdr;

namespace zelvo {

// One NETLINK_ROUTE socket, closed with the value. Not thread-safe: used on
// one thread or queue at a time.
class NetlinkSocket {
public:
  // A socket joined to `groups` (RTMGRP_* bits; 0 for a socket that only
  // asks), non-blocking when asked. Nothing when the kernel refuses.
  static std::optional<NetlinkSocket> open(std::uint32_t groups, bool nonBlocking);

  NetlinkSocket(NetlinkSocket&& other) noexcept;
  NetlinkSocket& operator=(NetlinkSocket&& other) noexcept;
  ~NetlinkSocket();
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  int fd() const { return fd_; }

  // Sends a dump request of `type` (RTM_GETLINK, RTM_GETROUTE) for `family`
  // and hands every answering message to `each` until the dump is done.
  // False when the kernel reports an error or the socket fails.
  bool dump(std::uint16_t type, std::uint8_t family, const std::function<void(const nlmsghdr&)>& each);

  // Reads and drops whatever waits on a non-blocking socket; true when at
  // least one datagram (or an overrun) was there.
  bool drain();

private:
  explicit NetlinkSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace zelvo
