#pragma once

#include "core/link/crypto/secret_array.h"

#include <string>

namespace zelvo {

// Text that holds a secret (its base64 form, a file's content), wiped when it
// goes away. Wiping covers the current buffer only: set the text's size
// before filling it, since a string that grows frees its old buffer as it is.
struct WipedText {
  std::string text;

  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipeMemory(text.data(), text.size()); }
};

}  // namespace zelvo
