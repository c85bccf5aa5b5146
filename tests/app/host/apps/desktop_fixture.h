#pragma once

// The installed applications the desktop tests see: a temporary XDG data
// folder with desktop entries, icons and a program that records how it was
// started. Made once per process in main(), before GIO reads the folders.

#include <filesystem>

namespace zelvo::testing {

// The fixture's folder: data/ (XDG_DATA_DIRS), marker-* files written by
// the launched program, "launches" with a line per start of the counter.
const std::filesystem::path& desktopFixture();

// For main(): the folder to use and fill.
std::filesystem::path& root();
void buildDesktopFixture(const std::filesystem::path& dir);

}  // namespace zelvo::testing
