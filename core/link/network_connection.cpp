/*
 * Supplies the default way to send a record given in pieces, which joins them and hands the result
 * to the virtual sendRecord(), and the text of a connection state for log lines.
 */
#include "core/link/network_connection.h"

namespace zelvo {

void NetworkConnection::sendRecordPieces(std::vector<Bytes> pieces, SendCompletion completion) {
  Bytes payload;
  // Reserved in full, so the appends below never reallocate and copy again what is already joined.
  payload.reserve(totalSize(pieces));
  for (const auto& piece : pieces) {
    payload.insert(payload.end(), piece.begin(), piece.end());
  }
  sendRecord(std::move(payload), std::move(completion));
}

std::string describe(const NetworkConnection::State& state) {
  std::string name;
  switch (state.kind) {
    case NetworkConnection::StateKind::setup:
      name = "setup";
      break;
    case NetworkConnection::StateKind::preparing:
      name = "preparing";
      break;
    case NetworkConnection::StateKind::ready:
      name = "ready";
      break;
    case NetworkConnection::StateKind::waiting:
      name = "waiting";
      break;
    case NetworkConnection::StateKind::failed:
      name = "failed";
      break;
    case NetworkConnection::StateKind::cancelled:
      name = "cancelled";
      break;
  }
  // Goes by the error's presence, not by the kind: failed with the text "timeout" gives
  // "failed(timeout)".
  if (state.error) {
    name += "(" + state.error->text + ")";
  }
  return name;
}

}  // namespace zelvo
