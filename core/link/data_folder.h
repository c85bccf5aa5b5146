#pragma once

#include <filesystem>

namespace zelvo {

// The application's folder for its own data: "$XDG_DATA_HOME/Zelvo", where an
// unset or relative XDG_DATA_HOME means "$HOME/.local/share" (and an unset
// HOME the account's home directory). Nothing is created. Any thread.
std::filesystem::path zelvoDataFolder();

}  // namespace zelvo
