#pragma once

#include <filesystem>
#include <string>

#include "core/link/secret_store.h"

namespace zelvo {

// The secret as base64 text in a file of mode 0600 inside a folder of mode
// 0700, both owned by this user, for systems without a Secret Service (the
// way an SSH host key is kept). Neither the folder nor the file is followed
// when it is a symbolic link; a write goes to a new file that then replaces
// the old one, so a reader sees the old secret or the new one, whole.
// Blocking file I/O on the caller's thread.
class SecretStoreFile final : public SecretStore {
public:
  // `fileName` is one path component inside `folder`.
  SecretStoreFile(std::filesystem::path folder, std::string fileName);

  std::string describe() const override;
  ReadResult read() override;
  Result write(std::span<const std::uint8_t> secret) override;
  Result remove() override;

private:
  std::filesystem::path folder_;
  std::string fileName_;
};

}  // namespace zelvo
