#pragma once

#include "core/link/client_handshake.h"
#include "core/link/handshake_records.h"
#include "core/link/sealed_messages.h"
#include "core/link/session_cipher.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/wire_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

// A plain blocking loopback socket whose reading the test controls, with a
// small receive buffer so that what the host sends piles up on the host's
// side as soon as the test stops reading. Reads and writes give up after
// 20 s (a host that never ends the connection fails the test, never hangs
// it).
class LoopbackSocket {
public:
  explicit LoopbackSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) {
      throw std::runtime_error("socket");
    }
    int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~LoopbackSocket() { ::close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // False once the host has gone.
  bool write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      auto count = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (count <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(count);
    }
    return true;
  }

  // Exactly `size` bytes; nothing when the stream ended, failed or timed out.
  std::optional<Bytes> read(std::size_t size) {
    Bytes bytes(size);
    std::size_t done = 0;
    while (done < size) {
      auto count = ::recv(fd_, bytes.data() + done, size - done, 0);
      if (count <= 0) {
        lastReadTimedOut_ = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return std::nullopt;
      }
      done += static_cast<std::size_t>(count);
    }
    return bytes;
  }

  // True when the host has ended the connection (end of stream or reset);
  // false while it is still open, without waiting.
  bool hasEnded() {
    std::uint8_t byte;
    auto count = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  bool lastReadTimedOut() const { return lastReadTimedOut_; }

private:
  int fd_;
  bool lastReadTimedOut_ = false;
};

// A trusted client that completes the handshake over a LoopbackSocket and
// then reads only when the test asks it to.
class StalledClient {
public:
  StalledClient(std::uint16_t port, const Ed25519PrivateKey& key, const std::string& hostFingerprint) : socket_(port) {
    ClientHandshake handshake;
    writeFrame(handshake.makeHello());
    auto hello = readFrame();
    if (!hello) {
      throw std::runtime_error("no server hello");
    }
    auto established = handshake.receive(*hello, hostFingerprint);
    cipher_.emplace(std::move(established.cipher));
    auto auth = ClientHandshake::makeAuth(key, "Stalled Phone", established.transcript, std::nullopt);
    writeFrame(cipher_->seal(auth.encode()));
    auto verdict = readFrame();
    if (!verdict || !AuthResult::decode(cipher_->open(*verdict)).ok) {
      throw std::runtime_error("not admitted");
    }
  }

  // The records of `messages`, written at once; false once the host has gone.
  bool send(std::vector<WireMessage> messages) {
    Bytes all;
    for (auto& message : messages) {
      auto pieces = SealedMessages::seal(*cipher_, std::move(message));
      auto prefix = FrameCodec::lengthPrefix(totalSize(pieces));
      all.insert(all.end(), prefix.begin(), prefix.end());
      for (const auto& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
      }
    }
    return socket_.write(all);
  }

  struct Drained {
    std::vector<WireMessage> messages;  // the host's close message included
    bool ended = false;                 // the host closed the connection
  };
  // Reads everything the host still sends until the connection ends (or
  // nothing comes for 20 s).
  Drained drain() {
    Drained drained;
    while (auto frame = readFrame()) {
      drained.messages.push_back(SealedMessages::open(*cipher_, std::move(*frame)));
    }
    drained.ended = !socket_.lastReadTimedOut();
    return drained;
  }

  LoopbackSocket& socket() { return socket_; }

private:
  void writeFrame(const Bytes& payload) { socket_.write(FrameCodec::encode(payload)); }

  std::optional<Bytes> readFrame() {
    auto prefix = socket_.read(4);
    if (!prefix) {
      return std::nullopt;
    }
    const std::size_t size = (std::size_t{(*prefix)[0]} << 24) | (std::size_t{(*prefix)[1]} << 16) |
                             (std::size_t{(*prefix)[2]} << 8) | std::size_t{(*prefix)[3]};
    return socket_.read(size);
  }

  LoopbackSocket socket_;
  std::optional<SessionCipher> cipher_;
};

}  // namespace zelvo
