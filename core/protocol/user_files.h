#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo {

// The user's home folder: $HOME when set, else the account's home directory,
// else "/". Any thread.
std::filesystem::path homeFolder();

// Replaces `file` with `text` so that a crash leaves the old content or the
// new one, never a mix: the text goes to a private (0600) temporary file in
// the same folder, is flushed to disk and renamed over `file`. The folder is
// made (0700) when missing. On failure `failure` says why, nothing is left
// behind and `file` is unchanged. Any thread; callers serialize writes of one
// file.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& failure);

}  // namespace zelvo
