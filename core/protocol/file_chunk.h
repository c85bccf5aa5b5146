#pragma once

#include "core/protocol/bytes.h"
#include "core/protocol/uuid.h"

#include <cstddef>
#include <cstdint>

namespace zelvo {

// A piece of a file the client sends, in a wire message of kind 3.
// A plain value; used on whichever queue builds or receives it.
struct FileChunk {
  // The chunk size of a sending side. Receivers accept chunks of any length.
  static constexpr std::size_t size = 196'608;

  Uuid id;                   // the transfer that fileStart opened
  std::uint64_t offset = 0;  // byte position of data in the file
  Bytes data;

  friend bool operator==(const FileChunk&, const FileChunk&) = default;
};

}  // namespace zelvo
