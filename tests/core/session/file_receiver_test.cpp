#include "core/session/file_receiver.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

const Uuid transfer = *Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

class FileReceiverTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    folder = root / "Downloads" / "Zelvo";
    makeReceiver(std::nullopt);
  }
  void TearDown() override {
    receiver.reset();
    fs::remove_all(root);
  }

  void makeReceiver(std::optional<std::uint64_t> freeBytes) {
    receiver = std::make_unique<FileReceiver>(folder, [this, freeBytes](const fs::path& asked) {
      askedForSpaceOf = asked;
      return freeBytes;
    });
    receiver->send = [this](ControlMessage message) { sent.push_back(std::move(message)); };
    receiver->onSaved = [this](const fs::path& path) { saved.push_back(path); };
  }

  static ControlMessage done(std::optional<std::string> savedAs, std::optional<std::string> error,
                             const Uuid& id = transfer) {
    return ControlMessage::FileDone{id, std::move(savedAs), std::move(error)};
  }
  static ControlMessage progress(std::int64_t received) { return ControlMessage::FileProgress{transfer, received}; }

  static Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
  }

  // Sends `content` in chunks of `chunkSize`, in order.
  void sendAll(const Bytes& content, std::size_t chunkSize, const Uuid& id = transfer) {
    for (std::size_t offset = 0; offset < content.size(); offset += chunkSize) {
      const std::size_t length = std::min(chunkSize, content.size() - offset);
      receiver->chunk(FileChunk{id, offset, Bytes(content.begin() + offset, content.begin() + offset + length)});
    }
  }

  static Bytes read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }

  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path partPath() const { return folder / FileReceiver::partName(transfer); }

  fs::path root;
  fs::path folder;
  std::unique_ptr<FileReceiver> receiver;
  std::vector<ControlMessage> sent;
  std::vector<fs::path> saved;
  fs::path askedForSpaceOf;
};

struct SizeCase {
  const char* name;
  std::optional<std::uint64_t> freeBytes;
  std::int64_t size;
  std::optional<std::string> refusal;
};

TEST_F(FileReceiverTest, StartChecksSizeAndFreeSpace) {
  const SizeCase cases[] = {
      {"one byte over 4 GiB", std::nullopt, 4'294'967'297, "That file is too large."},
      {"negative", std::nullopt, -1, "That file is too large."},
      {"most negative", std::nullopt, INT64_MIN, "That file is too large."},
      {"exactly 4 GiB", std::nullopt, 4'294'967'296, std::nullopt},
      {"reserve left exactly", 3'000'000'000, 2'000'000'000, std::nullopt},
      {"one byte into the reserve", 3'000'000'000, 2'000'000'001, "Not enough space on the computer for this file."},
      {"more than the volume has", 1'000, 2'000, "Not enough space on the computer for this file."},
      {"huge volume", UINT64_MAX, 4'294'967'296, std::nullopt},
      {"space unknown", std::nullopt, 4'294'967'296, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeReceiver(c.freeBytes);
    sent.clear();
    receiver->start(transfer, "big.bin", c.size);
    if (c.refusal) {
      EXPECT_EQ(sent, std::vector<ControlMessage>{done(std::nullopt, c.refusal)});
      EXPECT_EQ(receiver->transferCount(), 0u);
      EXPECT_FALSE(fs::exists(partPath()));
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(receiver->transferCount(), 1u);
      EXPECT_TRUE(fs::exists(partPath()));
    }
    receiver->cancelAll();
  }
  // Free space is asked of the volume that holds the download folder.
  EXPECT_EQ(askedForSpaceOf, folder.parent_path());
}

TEST_F(FileReceiverTest, ZeroByteFileIsSavedAtOnce) {
  receiver->start(transfer, "empty.txt", 0);
  EXPECT_EQ(sent, std::vector<ControlMessage>{done("empty.txt", std::nullopt)});
  EXPECT_EQ(saved, std::vector<fs::path>{folder / "empty.txt"});
  EXPECT_EQ(fs::file_size(folder / "empty.txt"), 0u);
  EXPECT_FALSE(fs::exists(partPath()));
}

struct ProgressCase {
  std::size_t size;
  std::vector<std::int64_t> reports;
};

TEST_F(FileReceiverTest, ProgressIsReportedEveryTwoMebibytesAndAtTheEnd) {
  const ProgressCase cases[] = {
      {1'000'000, {1'000'000}},
      {5'000'000, {2'162'688, 4'325'376, 5'000'000}},
      {2'097'152, {2'097'152}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    sent.clear();
    saved.clear();
    const std::string name = "file" + std::to_string(c.size) + ".bin";
    receiver->start(transfer, name, static_cast<std::int64_t>(c.size));
    const Bytes content = pattern(c.size);
    sendAll(content, FileChunk::size);
    std::vector<ControlMessage> expected;
    for (std::int64_t report : c.reports) {
      expected.push_back(progress(report));
    }
    expected.push_back(done(name, std::nullopt));
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(read(folder / name), content);
    EXPECT_EQ(receiver->transferCount(), 0u);
  }
}

TEST_F(FileReceiverTest, ChunksInAnyOrderAndOutOfBoundsChunksAreIgnored) {
  receiver->start(transfer, "parts.bin", 10);
  receiver->chunk(FileChunk{transfer, 6, bytesFrom("GHIJ")});
  receiver->chunk(FileChunk{transfer, 8, bytesFrom("xyz")});         // would end at 11
  receiver->chunk(FileChunk{transfer, UINT64_MAX, bytesFrom("x")});  // past any size
  receiver->chunk(FileChunk{transfer, UINT64_MAX - 1, bytesFrom("xyz")});
  receiver->chunk(FileChunk{Uuid{}, 0, bytesFrom("ABCDEF")});  // unknown transfer
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(receiver->transferCount(), 1u);
  receiver->chunk(FileChunk{transfer, 0, bytesFrom("ABCDEF")});
  EXPECT_EQ(sent, (std::vector<ControlMessage>{progress(10), done("parts.bin", std::nullopt)}));
  EXPECT_EQ(read(folder / "parts.bin"), bytesFrom("ABCDEFGHIJ"));
}

struct NameCase {
  std::string requested;
  std::string safe;
};

TEST(FileReceiverNameTest, NamesAreReducedToOneSafeComponent) {
  const std::string e_combining = "e\xCC\x81";
  std::string longName(250, 'n');
  std::string accented;
  for (int i = 0; i < 120; ++i) {
    accented += e_combining;  // 3 bytes each
  }
  const NameCase cases[] = {
      {"../../etc/passwd", "passwd"},
      {"a:b.txt", "a-b.txt"},
      {"...hidden", "hidden"},
      {"...", "File"},
      {"", "File"},
      {".", "File"},
      {"..", "File"},
      {"folder/", "folder"},
      {"a/b//", "b"},
      {"/", "File"},
      {"x/..", "File"},
      {"report\n.pdf", "report.pdf"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"tab\there\x7F.txt", "tabhere.txt"},
      {"\xC2\x85next", "next"},                    // C1 control
      {"evil\xE2\x80\xAEgpj.exe", "evilgpj.exe"},  // right-to-left override
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
      {"caf" + e_combining + ".txt", "caf" + e_combining + ".txt"},
      {longName, std::string(200, 'n')},
      {accented, accented.substr(0, 255)},  // 85 characters fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(FileReceiver::safeName(c.requested), c.safe);
  }
}

TEST_F(FileReceiverTest, SavedNameIsTheFirstFreeOne) {
  struct UniqueCase {
    std::string requested;
    std::vector<std::string> existing;
    std::string savedAs;
  };
  auto accents = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "\xC3\xA9";  // two bytes each
    }
    return text;
  };
  const UniqueCase cases[] = {
      {"photo.jpg", {}, "photo.jpg"},
      {"photo.jpg", {"photo.jpg", "photo 2.jpg"}, "photo 3.jpg"},
      {"README", {"README"}, "README 2"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      // 254 bytes: the stem gives way, whole characters only, so the
      // numbered name stays within 255 bytes.
      {accents(125) + ".txt", {accents(125) + ".txt"}, accents(124) + " 2.txt"},
      {accents(127), {accents(127)}, accents(126) + " 2"},
      // An extension too long to keep beside the number.
      {"a." + accents(126), {"a." + accents(126)}, "a." + accents(125) + " 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.savedAs);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& name : c.existing) {
      write(folder / name, "old");
    }
    sent.clear();
    receiver->start(transfer, c.requested, 3);
    receiver->chunk(FileChunk{transfer, 0, bytesFrom("new")});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), done(c.savedAs, std::nullopt));
    EXPECT_EQ(read(folder / c.savedAs), bytesFrom("new"));
    for (const auto& name : c.existing) {
      EXPECT_EQ(read(folder / name), bytesFrom("old"));
    }
  }
}

// Saves of one name in a row, with others adding and removing files in the
// folder between them. The search for a free number goes on from where the
// last one for that name ended, so a number freed below it is not reused;
// the name itself always comes first.
TEST_F(FileReceiverTest, RepeatedNamesGoOnFromTheLastNumber) {
  struct Step {
    enum Kind { save, othersAdd, othersRemove } kind;
    std::string name;     // requested, added or removed
    std::string savedAs;  // for a save
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  using K = Step::Kind;
  const Case cases[] = {
      {"a run of one name",
       {{K::save, "photo.jpg", "photo.jpg"},
        {K::save, "photo.jpg", "photo 2.jpg"},
        {K::save, "photo.jpg", "photo 3.jpg"},
        {K::save, "photo.jpg", "photo 4.jpg"}}},
      {"without an extension",
       {{K::save, "README", "README"}, {K::save, "README", "README 2"}, {K::save, "README", "README 3"}}},
      {"others take the next numbers meanwhile",
       {{K::save, "photo.jpg", "photo.jpg"},
        {K::save, "photo.jpg", "photo 2.jpg"},
        {K::othersAdd, "photo 3.jpg", ""},
        {K::othersAdd, "photo 4.jpg", ""},
        {K::save, "photo.jpg", "photo 5.jpg"},
        {K::save, "photo.jpg", "photo 6.jpg"}}},
      {"the name itself freed is taken again",
       {{K::save, "photo.jpg", "photo.jpg"},
        {K::save, "photo.jpg", "photo 2.jpg"},
        {K::othersRemove, "photo.jpg", ""},
        {K::save, "photo.jpg", "photo.jpg"},
        {K::save, "photo.jpg", "photo 3.jpg"}}},
      {"a number freed below the last is not reused",
       {{K::save, "photo.jpg", "photo.jpg"},
        {K::save, "photo.jpg", "photo 2.jpg"},
        {K::save, "photo.jpg", "photo 3.jpg"},
        {K::othersRemove, "photo 2.jpg", ""},
        {K::save, "photo.jpg", "photo 4.jpg"}}},
      {"names are remembered apart",
       {{K::save, "a.txt", "a.txt"},
        {K::save, "a.txt", "a 2.txt"},
        {K::save, "a.txt", "a 3.txt"},
        {K::save, "b.txt", "b.txt"},
        {K::save, "b.txt", "b 2.txt"},
        {K::save, "a.txt", "a 4.txt"}}},
      {"found already there",
       {{K::othersAdd, "photo.jpg", ""},
        {K::othersAdd, "photo 2.jpg", ""},
        {K::save, "photo.jpg", "photo 3.jpg"},
        {K::save, "photo.jpg", "photo 4.jpg"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeReceiver(std::nullopt);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      switch (step.kind) {
        case K::save:
          sent.clear();
          receiver->start(transfer, step.name, 1);
          receiver->chunk(FileChunk{transfer, 0, bytesFrom("x")});
          ASSERT_FALSE(sent.empty());
          EXPECT_EQ(sent.back(), done(step.savedAs, std::nullopt));
          break;
        case K::othersAdd:
          write(folder / step.name, "theirs");
          break;
        case K::othersRemove:
          fs::remove(folder / step.name);
          break;
      }
    }
  }
}

TEST_F(FileReceiverTest, CancelRemovesThePartAndALateChunkIsIgnored) {
  receiver->start(transfer, "gone.bin", 6);
  receiver->chunk(FileChunk{transfer, 0, bytesFrom("abc")});
  ASSERT_TRUE(fs::exists(partPath()));
  receiver->cancel(transfer);
  receiver->chunk(FileChunk{transfer, 3, bytesFrom("def")});
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(fs::exists(partPath()));
  EXPECT_FALSE(fs::exists(folder / "gone.bin"));
  EXPECT_EQ(receiver->transferCount(), 0u);
}

TEST_F(FileReceiverTest, CancelAllRemovesEveryPart) {
  const Uuid other = *Uuid::parse("00000000-0000-0000-0000-000000000002");
  receiver->start(transfer, "one", 5);
  receiver->start(other, "two", 5);
  receiver->cancelAll();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(FileReceiverTest, PlantedLinksAreNeverFollowed) {
  fs::create_directories(folder);
  const fs::path outside = root / "outside.txt";
  write(outside, "precious");
  // At the part file's name and at the destination.
  fs::create_symlink(outside, partPath());
  fs::create_symlink(outside, folder / "notes.txt");
  fs::create_symlink(root / "nowhere", folder / "notes 2.txt");

  receiver->start(transfer, "notes.txt", 5);
  receiver->chunk(FileChunk{transfer, 0, bytesFrom("hello")});

  EXPECT_EQ(sent.back(), done("notes 3.txt", std::nullopt));
  EXPECT_EQ(read(outside), bytesFrom("precious"));
  EXPECT_TRUE(fs::is_symlink(folder / "notes.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "notes 2.txt"));
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  EXPECT_FALSE(fs::is_symlink(folder / "notes 3.txt"));
  EXPECT_EQ(read(folder / "notes 3.txt"), bytesFrom("hello"));
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(FileReceiverTest, SecondStartWithTheSameIdReplacesTheFirst) {
  fs::create_directories(folder);
  const std::size_t before = openDescriptors();
  receiver->start(transfer, "first.bin", 4);
  receiver->chunk(FileChunk{transfer, 0, bytesFrom("1111")});
  EXPECT_EQ(openDescriptors(), before);  // the first finished already
  receiver->start(transfer, "second.bin", 4);
  receiver->chunk(FileChunk{transfer, 0, bytesFrom("22")});
  receiver->start(transfer, "third.bin", 4);
  EXPECT_EQ(openDescriptors(), before + 1);
  receiver->chunk(FileChunk{transfer, 0, bytesFrom("3333")});
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(read(folder / "third.bin"), bytesFrom("3333"));
  EXPECT_FALSE(fs::exists(folder / "second.bin"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(FileReceiverTest, OnlyEightTransfersAreOpenAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FileReceiver&, const Uuid&)> endOne;
  };
  const Case cases[] = {
      {"finishing one",
       [](FileReceiver& r, const Uuid& id) {
         r.chunk(FileChunk{id, 0, bytesFrom("full")});
       }},
      {"cancelling one", [](FileReceiver& r, const Uuid& id) { r.cancel(id); }},
  };
  const auto idOf = [](int n) { return *Uuid::parse("00000000-0000-0000-0000-0000000000" + std::to_string(10 + n)); };
  const ControlMessage refused = done(std::nullopt, "The computer receives at most eight files at once.", idOf(8));
  fs::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeReceiver(std::nullopt);
    sent.clear();
    const std::size_t before = openDescriptors();
    for (int n = 0; n < 8; ++n) {
      receiver->start(idOf(n), "file " + std::to_string(n), 4);
    }
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(receiver->transferCount(), 8u);

    receiver->start(idOf(8), "one too many", 4);
    EXPECT_EQ(sent, std::vector<ControlMessage>{refused});
    EXPECT_EQ(receiver->transferCount(), 8u);
    EXPECT_FALSE(fs::exists(folder / FileReceiver::partName(idOf(8))));
    EXPECT_EQ(openDescriptors(), before + 8);

    // Starting one in progress again takes its own place.
    receiver->start(idOf(0), "again", 4);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(receiver->transferCount(), 8u);

    c.endOne(*receiver, idOf(3));
    sent.clear();
    receiver->start(idOf(8), "now there is room", 4);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(receiver->transferCount(), 8u);
    EXPECT_TRUE(fs::exists(folder / FileReceiver::partName(idOf(8))));
    receiver->cancelAll();
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST_F(FileReceiverTest, FileSystemFailuresAreReportedOnceAndLeaveNothing) {
  // The folder cannot be made: a file stands where its parent should be.
  fs::create_directories(root);
  write(root / "Downloads", "not a folder");
  receiver->start(transfer, "a.txt", 1);
  ASSERT_EQ(sent.size(), 1u);
  const auto* refused = std::get_if<ControlMessage::FileDone>(&sent[0]);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->error.value_or("").rfind("Couldn't save on the computer: ", 0), 0u);
  EXPECT_EQ(receiver->transferCount(), 0u);
  fs::remove(root / "Downloads");

  // The part file disappears before the move.
  sent.clear();
  receiver->start(transfer, "a.txt", 2);
  fs::remove(partPath());
  receiver->chunk(FileChunk{transfer, 0, bytesFrom("ab")});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], done(std::nullopt, "Couldn't save on the computer: No such file or directory"));
  EXPECT_FALSE(fs::exists(folder / "a.txt"));
  EXPECT_TRUE(saved.empty());
}

TEST_F(FileReceiverTest, WriteFailureAbandonsTheTransfer) {
  receiver->start(transfer, "limited.bin", 100'000);
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = original;
  small.rlim_cur = 1'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  receiver->chunk(FileChunk{transfer, 50'000, bytesFrom("beyond the limit")});
  setrlimit(RLIMIT_FSIZE, &original);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(sent, std::vector<ControlMessage>{done(std::nullopt, "Couldn't save on the computer: File too large")});
  EXPECT_FALSE(fs::exists(partPath()));
  EXPECT_EQ(receiver->transferCount(), 0u);
}

TEST(FileReceiverFolderTest, DownloadFolderFollowsTheUserDirectories) {
  char pattern[] = "/tmp/zelvo-home-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfigValue = savedConfig ? savedConfig : "";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);

  EXPECT_EQ(FileReceiver::downloadsFolder(), home / "Downloads" / "Zelvo");
  fs::create_directories(home / "cfg");
  std::ofstream(home / "cfg" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                    "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(FileReceiver::downloadsFolder(), home / "Téléchargements" / "Zelvo");
  std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/drop\"\n";
  EXPECT_EQ(FileReceiver::downloadsFolder(), fs::path("/srv/drop/Zelvo"));
  std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
  EXPECT_EQ(FileReceiver::downloadsFolder(), home / "Downloads" / "Zelvo");

  setenv("HOME", savedHome.c_str(), 1);
  if (savedConfig) {
    setenv("XDG_CONFIG_HOME", savedConfigValue.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  fs::remove_all(home);
}

TEST(FileReceiverFolderTest, VolumeFreeSpaceComesFromTheFileSystem) {
  EXPECT_TRUE(FileReceiver::volumeFreeSpace("/tmp").has_value());
  EXPECT_FALSE(FileReceiver::volumeFreeSpace("/nonexistent/zelvo/folder").has_value());
}

}  // namespace
}  // namespace zelvo
