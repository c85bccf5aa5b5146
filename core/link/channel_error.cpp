#include "core/link/channel_error.h"

namespace zelvo {

namespace {

std::string describe(ChannelError::Kind kind, std::int64_t version) {
  switch (kind) {
    case ChannelError::Kind::incompatibleVersion:
      return "incompatibleVersion(" + std::to_string(version) + ")";
    case ChannelError::Kind::malformed:
      return "malformed";
    case ChannelError::Kind::hostKeyMismatch:
      return "hostKeyMismatch";
    case ChannelError::Kind::badSignature:
      return "badSignature";
    case ChannelError::Kind::decryptFailed:
      return "decryptFailed";
    case ChannelError::Kind::counterExhausted:
      return "counterExhausted";
  }
  return "malformed";
}

}  // namespace

ChannelError::ChannelError(Kind kind, std::int64_t version)
    : kind_(kind), version_(version), text_(describe(kind, version)) {}

ChannelError ChannelError::incompatibleVersion(std::int64_t peerVersion) {
  return ChannelError(Kind::incompatibleVersion, peerVersion);
}

}  // namespace zelvo
