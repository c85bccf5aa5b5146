#include "bench/support/process_starts.h"

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelvo::bench {
namespace {

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::unique_ptr<ProcessStarts> ProcessStarts::open() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
  if (fd < 0) {
    return nullptr;
  }
  // Every process on the machine is reported: room for a busy one.
  const int buffer = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  // One netlink message carrying one connector message: the request to be
  // told of process events.
  const proc_cn_mcast_op operation = PROC_CN_MCAST_LISTEN;
  alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof operation)] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof operation);
  header->nlmsg_type = NLMSG_DONE;
  auto* connector = static_cast<cn_msg*>(NLMSG_DATA(header));
  connector->id.idx = CN_IDX_PROC;
  connector->id.val = CN_VAL_PROC;
  connector->len = sizeof operation;
  std::memcpy(connector->data, &operation, sizeof operation);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, request, header->nlmsg_len, 0) != static_cast<ssize_t>(header->nlmsg_len)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ProcessStarts>(new ProcessStarts(fd));
}

ProcessStarts::ProcessStarts(int socket) : socket_(socket) {
  family_.insert(::getpid());
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    stopPipe_[0] = stopPipe_[1] = -1;
  }
  thread_ = std::thread([this] { listen(); });
}

ProcessStarts::~ProcessStarts() {
  if (stopPipe_[1] >= 0) {
    const char stop = 0;
    (void)::write(stopPipe_[1], &stop, 1);
  }
  thread_.join();
  ::close(socket_);
  for (const int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void ProcessStarts::listen() {
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, stopPipe_[0] >= 0 ? 2 : 1, 200) < 0 && errno != EINTR) {
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) {
      continue;
    }
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == ENOBUFS) lost_ = true;
      continue;
    }
    auto length = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      const auto* connector = static_cast<const cn_msg*>(NLMSG_DATA(header));
      proc_event event{};
      std::memcpy(&event, connector->data, std::min<std::size_t>(connector->len, sizeof event));
      if (event.what != proc_event::PROC_EVENT_FORK) {
        continue;
      }
      const pid_t parent = event.event_data.fork.parent_tgid;
      const pid_t child = event.event_data.fork.child_tgid;
      if (child == parent) {
        continue;  // a thread
      }
      std::lock_guard lock(mutex_);
      if (family_.contains(parent)) {
        family_.insert(child);
        children_.push_back(child);
      }
    }
  }
}

std::size_t ProcessStarts::started() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

std::vector<pid_t> ProcessStarts::running() const {
  std::vector<pid_t> found;
  std::lock_guard lock(mutex_);
  for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
    if (alive(*child)) found.push_back(*child);
  }
  return found;
}

}  // namespace zelvo::bench
