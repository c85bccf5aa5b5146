#pragma once

#include "core/link/framed_connection.h"
#include "core/link/session_cipher.h"
#include "core/protocol/bytes.h"
#include "core/protocol/wire_message.h"

#include <string_view>
#include <vector>

// Wire messages through a link's cipher, as both ends of a link carry them
// once the handshake is done. Called on the link's queue, like the cipher.
namespace zelvo::SealedMessages {

// The pieces of the sealed record that carries `message`, in order: the
// message's head and its data (taken over from the message), both sealed
// where they lie, then the tag. Nothing is copied but the head. Throws, with
// nothing sealed and the counter unchanged, when the message cannot be
// encoded (see WireMessage::encoded) or sealed (ChannelError).
std::vector<Bytes> seal(SessionCipher& cipher, WireMessage message);

// Seals `message` and sends it on `framed` as one record, with the
// completion. A message that cannot be encoded or sealed is a fault of this
// end: logged as "<side> protocol error: <text>", the connection is finished
// with protocolError and false is returned (the completion is not called).
bool sealAndSend(FramedConnection& framed, SessionCipher& cipher, WireMessage message,
                 FramedConnection::SendCompletion completion, std::string_view side);

// The message of one received record, opened in place and then decoded.
// Throws ChannelError decryptFailed (no byte of the record is looked at) or
// WireMessage::DecodeError.
WireMessage open(SessionCipher& cipher, Bytes record);

}  // namespace zelvo::SealedMessages
