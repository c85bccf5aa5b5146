#pragma once

#include "core/link/network_connection.h"
#include "core/protocol/bytes.h"

#include <boost/asio/buffer.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zelvo {

// One write waiting on a connection: a framed record's length prefix, if it
// is one, then its pieces, sent as one gathered write (one message on a
// WebSocket). Lives on the connection's executor.
struct OutgoingWrite {
  std::vector<Bytes> pieces;
  NetworkConnection::SendCompletion completion;
  std::array<std::uint8_t, 4> prefix{};
  bool hasPrefix = false;
  // A WebSocket text message rather than a binary one.
  bool text = false;

  // Bytes sent as they are.
  static OutgoingWrite raw(Bytes bytes, NetworkConnection::SendCompletion completion, bool text = false);
  // The pieces of one record, behind the length prefix of their total size.
  static OutgoingWrite record(std::vector<Bytes> pieces, NetworkConnection::SendCompletion completion);

  // What the gathered write sends; valid while this write is unchanged.
  std::vector<boost::asio::const_buffer> buffers() const;
};

}  // namespace zelvo
