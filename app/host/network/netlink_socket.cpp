/*
 * Wraps one route socket for two uses: asking the kernel for a table with dump(), and emptying
 * queued change notifications with drain(). Both share the descriptor, which one value at a time
 * owns, and dump() ties answers to its request through a sequence number kept in the object.
 */
#include "app/host/network/netlink_socket.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zelvo {

std::optional<NetlinkSocket> NetlinkSocket::open(std::uint32_t groups, bool nonBlocking) {
  const int flags = SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  const int fd = ::socket(AF_NETLINK, flags, NETLINK_ROUTE);
  if (fd < 0) {
    return std::nullopt;
  }
  // Takes ownership before bind(), so the failing return below closes the descriptor.
  NetlinkSocket socket(fd);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  return socket;
}

// -1 marks the source as empty, so its destructor closes nothing; the sequence moves along with
// the socket.
NetlinkSocket::NetlinkSocket(NetlinkSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sequence_(other.sequence_) {}

NetlinkSocket& NetlinkSocket::operator=(NetlinkSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    sequence_ = other.sequence_;
  }
  return *this;
}

NetlinkSocket::~NetlinkSocket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// `each` runs while datagrams still arrive, so false can follow some calls. The header it gets
// lies in a local buffer: copy what must last.
bool NetlinkSocket::dump(std::uint16_t type, std::uint8_t family, const std::function<void(const nlmsghdr&)>& each) {
  struct Request {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // A fresh number for each dump: after 1 comes 2, and late answers still carrying 1 are skipped
  // below.
  request.header.nlmsg_seq = ++sequence_;
  request.body.rtgen_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) <
      0) {
    return false;
  }

  // Aligned for the headers laid out in it; large enough for any one
  // datagram of a dump (the kernel sizes them to the page).
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  for (;;) {
    sockaddr_nl from{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t length = ::recvmsg(fd_, &message, 0);
    if (length < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A truncated datagram has lost messages, so the dump fails instead of passing off a partial
    // table as whole.
    if (length == 0 || (message.msg_flags & MSG_TRUNC) != 0) {
      return false;
    }
    if (from.nl_pid != 0) {
      continue;  // only the kernel answers a dump
    }
    auto remaining = static_cast<unsigned int>(length);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_seq != sequence_) {
        continue;
      }
      // A dump may span several datagrams; this message ends it, not the end of a buffer.
      if (header->nlmsg_type == NLMSG_DONE) {
        return true;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        return false;
      }
      each(*header);
    }
  }
}

bool NetlinkSocket::drain() {
  std::array<char, 8192> buffer;
  bool any = false;
  for (;;) {
    // MSG_DONTWAIT makes an empty queue end the loop with an error instead of blocking, whatever
    // mode the socket was opened in.
    const ssize_t length = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (length > 0) {
      any = true;
      continue;
    }
    if (length < 0 && errno == EINTR) {
      continue;
    }
    // ENOBUFS: the kernel dropped notifications; what follows re-reads the
    // whole state anyway.
    if (length < 0 && errno == ENOBUFS) {
      any = true;
      continue;
    }
    return any;
  }
}

}  // namespace zelvo
