/*
 * Exercises a secret store that keeps one secret as base64 text in a file inside its own folder.
 * Each test works in a temporary folder, lets the store write, read or remove, and then inspects
 * the disk directly for modes, contents and leftovers. The planted cases put something other than
 * a proper key file in place first and check that a read reports it without returning a value or
 * changing the file it could lead to.
 */
#include "core/link/secret_store_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Status = SecretStore::Status;

// Counts up from first: seedBytes(1) is 1 to 32, whose base64 is the "AQID..." text used
// throughout these tests.
Bytes seedBytes(std::uint8_t first) {
  Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) {
    seed[i] = static_cast<std::uint8_t>(first + i);
  }
  return seed;
}

// lstat reports on a symlink itself, not its target. The mask keeps the setuid, setgid and sticky
// bits, so comparing with 0700 or 0600 rules those out too.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Gives an empty string when the file cannot be opened.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller goes on.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SecretStoreFile, WritesOwnerOnlyFileInOwnerOnlyFolderAndReadsItBack) {
  TempFolder temp;
  // Neither level exists yet, so the write has to create both.
  const fs::path folder = temp / "data" / "Zelvo";
  SecretStoreFile store(folder, "host-identity");
  ASSERT_EQ(store.read().status, Status::notFound);

  ASSERT_EQ(store.write(seedBytes(1)).status, Status::ok);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "host-identity"), 0600u);
  // Text, not the raw bytes, and nothing else left behind in the folder.
  EXPECT_EQ(contentsOf(folder / "host-identity"), "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n");
  // One entry, the key file: a temporary file left by the write would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  const SecretStore::ReadResult read = store.read();
  ASSERT_EQ(read.status, Status::ok) << read.detail;
  EXPECT_EQ(read.value, seedBytes(1));

  // A second write replaces the first whole.
  ASSERT_EQ(store.write(seedBytes(100)).status, Status::ok);
  EXPECT_EQ(store.read().value, seedBytes(100));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  EXPECT_EQ(store.remove().status, Status::ok);
  EXPECT_EQ(store.read().status, Status::notFound);
  // Removing what is already gone reports notFound, not ok.
  EXPECT_EQ(store.remove().status, Status::notFound);
}

TEST(SecretStoreFile, RefusesASecretTooLargeToReadBack) {
  TempFolder temp;
  SecretStoreFile store(temp.path(), "host-identity");
  ASSERT_EQ(store.write(seedBytes(1)).status, Status::ok);
  // 3069 bytes are 4092 characters of base64 and a line break: the largest
  // file that reads; 3070 bytes would make 4097.
  const Bytes largest(3069, 0xAB);
  ASSERT_EQ(store.write(largest).status, Status::ok);
  EXPECT_EQ(store.read().value, largest);
  // 3069 bytes fill 1023 groups of three; one byte more starts another group of four characters,
  // and the line break then passes 4096.
  const SecretStore::Result refused = store.write(Bytes(3070, 0xCD));
  EXPECT_EQ(refused.status, Status::failed);
  EXPECT_NE(refused.detail.find("too large"), std::string::npos) << refused.detail;
  // The stored secret stays as it was.
  const SecretStore::ReadResult read = store.read();
  ASSERT_EQ(read.status, Status::ok) << read.detail;
  EXPECT_EQ(read.value, largest);
}

TEST(SecretStoreFile, TightensAccessLeftOpenToOthers) {
  TempFolder temp;
  const fs::path folder = temp / "Zelvo";
  fs::create_directory(folder);
  // Set explicitly because the process umask narrows the mode a new folder gets.
  fs::permissions(folder, fs::perms(0755));
  writeText(folder / "host-identity", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n");
  fs::permissions(folder / "host-identity", fs::perms(0644));

  SecretStoreFile store(folder, "host-identity");
  // The read alone must narrow both modes; nothing is written in this test.
  const SecretStore::ReadResult read = store.read();
  ASSERT_EQ(read.status, Status::ok) << read.detail;
  EXPECT_EQ(read.value, seedBytes(1));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "host-identity"), 0600u);
}

// Things found where the key should be. None may be followed, read through,
// or replaced by a read; all must end the read at once.
struct PlantedCase {
  const char* name;
  // Runs before the folder exists, so each case creates it, as a directory or as a link.
  std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
  Status readStatus;
};

class SecretStoreFilePlanted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(SecretStoreFilePlanted, ReadDoesNotFollowOrReplaceIt) {
  TempFolder temp;
  const fs::path folder = temp / "Zelvo";
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directory(elsewhere);
  // A valid key, so a read that followed a link here would return ok and a value instead of
  // passing unnoticed.
  writeText(elsewhere / "victim", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n");
  GetParam().plant(folder, elsewhere);

  SecretStoreFile store(folder, "host-identity");
  const SecretStore::ReadResult read = store.read();
  // The detail is printed on a mismatch, to tell which check ended the read.
  EXPECT_EQ(read.status, GetParam().readStatus) << read.detail;
  EXPECT_TRUE(read.value.empty());
  EXPECT_EQ(contentsOf(elsewhere / "victim"), "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretStoreFilePlanted,
    ::testing::Values(PlantedCase{"SymlinkAsKeyFile",
                                  [](const fs::path& folder, const fs::path& elsewhere) {
                                    fs::create_directory(folder);
                                    // Owner-only already, so the folder's mode cannot be the
                                    // reason for the failure.
                                    fs::permissions(folder, fs::perms(0700));
                                    fs::create_symlink(elsewhere / "victim", folder / "host-identity");
                                  },
                                  Status::failed},
                      PlantedCase{"SymlinkAsFolder",
                                  [](const fs::path& folder, const fs::path& elsewhere) {
                                    fs::create_directory_symlink(elsewhere, folder);
                                    // Places a valid key under the expected name behind the linked
                                    // folder, so the link is the one thing wrong.
                                    fs::copy_file(elsewhere / "victim", elsewhere / "host-identity");
                                  },
                                  Status::failed},
                      PlantedCase{"FifoAsKeyFile",
                                  [](const fs::path& folder, const fs::path&) {
                                    fs::create_directory(folder);
                                    fs::permissions(folder, fs::perms(0700));
                                    // Opening a FIFO for reading normally blocks until a writer
                                    // appears, and none comes here; a plain open would hang the
                                    // test.
                                    ASSERT_EQ(::mkfifo((folder / "host-identity").c_str(), 0600), 0);
                                  },
                                  Status::failed},
                      PlantedCase{"FolderAsKeyFile",
                                  [](const fs::path& folder, const fs::path&) {
                                    // Creates the parent as well, then leaves a directory where
                                    // the key file belongs.
                                    fs::create_directories(folder / "host-identity");
                                    fs::permissions(folder, fs::perms(0700));
                                  },
                                  Status::failed},
                      PlantedCase{"NotBase64",
                                  [](const fs::path& folder, const fs::path&) {
                                    fs::create_directory(folder);
                                    // The spaces are outside the base64 alphabet.
                                    writeText(folder / "host-identity", "not a key at all\n");
                                  },
                                  Status::invalid},
                      PlantedCase{"TooLarge",
                                  [](const fs::path& folder, const fs::path&) {
                                    fs::create_directory(folder);
                                    // 5000 is a multiple of four and 'A' is a base64 character, so
                                    // the text would decode; its size, over the 4096 limit, makes
                                    // it invalid.
                                    writeText(folder / "host-identity", std::string(5000, 'A'));
                                  },
                                  Status::invalid}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

// Unlike a read, a write may replace what it finds: the link gives way to a regular file and its
// target keeps its contents.
TEST(SecretStoreFile, WriteReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
  TempFolder temp;
  const fs::path folder = temp / "Zelvo";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0700));
  writeText(temp / "victim", "untouched");
  fs::create_symlink(temp / "victim", folder / "host-identity");

  SecretStoreFile store(folder, "host-identity");
  ASSERT_EQ(store.write(seedBytes(7)).status, Status::ok);
  EXPECT_EQ(contentsOf(temp / "victim"), "untouched");
  EXPECT_FALSE(fs::is_symlink(folder / "host-identity"));
  EXPECT_EQ(store.read().value, seedBytes(7));
}

// A link in place of the folder is refused even for writing, and nothing may appear in the
// directory it points to.
TEST(SecretStoreFile, WriteRefusesAFolderThatIsASymlink) {
  TempFolder temp;
  fs::create_directory(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", temp / "Zelvo");

  SecretStoreFile store(temp / "Zelvo", "host-identity");
  EXPECT_EQ(store.write(seedBytes(7)).status, Status::failed);
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

TEST(SecretStoreFile, FileNameMustBeOneComponent) {
  TempFolder temp;
  // Covers the empty name, the two special directory names and names with a separator. The
  // constructor accepts them; the refusal comes from write() and read().
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    SecretStoreFile store(temp / "Zelvo", name);
    EXPECT_EQ(store.write(seedBytes(1)).status, Status::failed) << name;
    EXPECT_EQ(store.read().status, Status::failed) << name;
  }
  // "../escape" taken from the Zelvo folder would land here.
  EXPECT_FALSE(fs::exists(temp / "escape"));
}

}  // namespace
}  // namespace zelvo
