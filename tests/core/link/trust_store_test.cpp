/*
 * Drives a TrustStore through its public calls and compares up to three views of the same list:
 * what all() returns, what the change callback received, and what the file holds as raw bytes or
 * decoded text. Loading happens in the store's constructor, so a test writes its starting file and
 * installs its log capture before it creates the store. Saving is expected to finish before
 * upsert, remove or touch returns, which lets the tests read the file straight afterwards. The
 * bad-file and failed-save tests check that the stored bytes survive while the list in memory goes
 * on changing.
 */
#include "core/link/trust_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/link/fingerprint.h"
#include "core/protocol/base64.h"
#include "core/protocol/diag.h"
#include "tests/support/temp_folder.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Devices = TrustStore::Devices;
using Date = TrustedDevice::Date;

// The same fill gives the same 32 bytes, so a test names a device's identity with one number.
Bytes key(std::uint8_t fill) { return Bytes(32, fill); }

// Dates are seconds from the store's reference date in 2001, not Unix time. Leaving out lastSeen
// gives a record without that date, which is not equal to one whose date is zero.
TrustedDevice device(const std::string& name, std::uint8_t keyFill, double pairedAt,
                     std::optional<double> lastSeen = std::nullopt) {
  return TrustedDevice{name, key(keyFill), Date{pairedAt},
                       lastSeen ? std::optional<Date>(Date{*lastSeen}) : std::nullopt};
}

// Binary mode keeps line ends as stored, so results can be compared byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  // An ofstream does not create folders, so the parent has to exist first. The temporary stream on
  // the next line closes at the end of its statement, so the bytes are written out before a store
  // opens the file.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Matches on the prefix alone, since the rest of the name differs per copy. The order found is
// unspecified, and a missing parent folder makes the iterator throw.
std::vector<fs::path> corruptCopies(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Collects what the store logs.
class LogCapture {
public:
  LogCapture() : null_(std::fopen("/dev/null", "w")) {
    // The sink keeps a pointer to this object, which is why copying is deleted. All members are
    // already constructed when the body runs, so a line logged right after the swap finds a usable
    // mutex and list.
    previous_ = Diag::replaceSinksForTesting(Diag::Sinks{.stream = null_, .systemLog = [this](const std::string& line) {
                                                           std::lock_guard guard(mutex_);
                                                           lines_.push_back(line);
                                                         }});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    // The old sinks go back before the stream closes; the other order would leave the logger
    // holding a closed stream.
    Diag::replaceSinksForTesting(previous_);
    std::fclose(null_);
  }
  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so contains() can search it while other threads go on
    // logging.
    std::lock_guard guard(mutex_);
    return lines_;
  }
  bool contains(const std::string& piece) const {
    for (const std::string& line : lines()) {
      if (line.find(piece) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

private:
  std::FILE* null_;
  Diag::Sinks previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Counts onChange calls and keeps the last list.
struct ChangeRecorder {
  int calls = 0;
  Devices last;
  // The callback points at this recorder, which must therefore be alive for every later change to
  // the store. The counter has no lock, so use it where changes come from one thread.
  TrustStore::ChangeCallback callback() {
    return [this](const Devices& devices) {
      ++calls;
      last = devices;
    };
  }
};

// Defined ahead of kFixture because globals in one source file are initialized in order, and the
// fixture is built from both keys.
const std::string kKey1 = base64Encode(key(0x11));
const std::string kKey2 = base64Encode(key(0x22));

// As the store writes it: dates counted from 2001 with a fraction, a record
// without lastSeen, no spaces.
const std::string kFixture = R"([{"name":"Anna's phone","publicKey":")" + kKey1 +
                             R"(","pairedAt":787654321.123456},{"name":"Tablet","publicKey":")" + kKey2 +
                             R"(","pairedAt":700000000,"lastSeen":787654400.0000001}])";

TEST(TrustStore, FileReadsAndWritesBackByteForByte) {
  TempFolder temp;
  const fs::path file = temp / "Zelvo" / "trusted-devices.json";
  writeText(file, kFixture);
  TrustStore store(file);

  const Devices devices = store.all();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], device("Anna's phone", 0x11, 787654321.123456));
  EXPECT_FALSE(devices[0].lastSeen);
  EXPECT_EQ(devices[1], device("Tablet", 0x22, 700000000, 787654400.0000001));
  // 978307200 is the Unix time of 1 January 2001. The double nearest to 787654321.123456 lies
  // about 1.3 ns above it, so on a nanosecond clock this equality needs a conversion that rounds
  // to microseconds.
  EXPECT_EQ(devices[0].pairedAt.toTimePoint(),
            std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 787654321)) +
                std::chrono::microseconds(123456));

  // Removing an unknown fingerprint still saves. Without this call the next check would only read
  // back what writeText stored.
  store.remove("no such fingerprint");
  EXPECT_EQ(contentsOf(file), kFixture);
  EXPECT_TRUE(corruptCopies(file).empty());
}

TEST(TrustStore, RemoveOfNothingStillSavesAndTells) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  // Same records, laid out differently, with an unknown key: the save
  // rewrites the file in the store's own form.
  writeText(file, "[\n  {\"pairedAt\": 787654321.123456, \"extra\": true, \"publicKey\": \"" + kKey1 +
                      "\", \"name\": \"Anna's phone\"},\n  {\"name\":\"Tablet\",\"publicKey\":\"" + kKey2 +
                      "\",\"pairedAt\":7e8,\"lastSeen\":787654400.0000001}\n]\n");
  TrustStore store(file);
  ChangeRecorder changes;
  store.setOnChange(changes.callback());

  // No record has this key, so the list stays as loaded, yet one callback and one save are
  // expected. The save drops "extra", restores the key order and turns 7e8 into 700000000.
  store.remove(Fingerprint::of(key(0x33)));
  EXPECT_EQ(changes.calls, 1);
  EXPECT_EQ(changes.last, store.all());
  EXPECT_EQ(changes.last.size(), 2u);
  EXPECT_EQ(contentsOf(file), kFixture);
}

TEST(TrustStore, UpsertReplacesByKeyAndMovesToTheEnd) {
  TempFolder temp;
  const fs::path file = temp / "Zelvo" / "trusted-devices.json";
  TrustStore store(file);
  EXPECT_FALSE(fs::exists(file));  // not created by loading
  ChangeRecorder changes;
  store.setOnChange(changes.callback());

  store.upsert(device("A", 0x0A, 1));
  store.upsert(device("B", 0x0B, 2));
  store.upsert(device("C", 0x0C, 3));
  // The list goes from A, B, C to B, C, A again. The whole record is replaced, including pairedAt,
  // which changes from 1 to 4.
  store.upsert(device("A again", 0x0A, 4, 5));

  const Devices expected{device("B", 0x0B, 2), device("C", 0x0C, 3), device("A again", 0x0A, 4, 5)};
  EXPECT_EQ(store.all(), expected);
  EXPECT_EQ(changes.calls, 4);
  EXPECT_EQ(changes.last, expected);
  // decode returns an optional, so a file that does not decode compares unequal here instead of
  // being dereferenced.
  EXPECT_EQ(TrustStore::decode(contentsOf(file)), expected);
  EXPECT_EQ(store.device(key(0x0A)), expected[2]);
  EXPECT_FALSE(store.device(key(0x0D)));

  // remove takes a fingerprint, while device() and touch() take the key itself.
  store.remove(Fingerprint::of(key(0x0B)));
  // The extra parentheses are needed because braces do not shield a comma from the macro's
  // argument splitting.
  EXPECT_EQ(TrustStore::decode(contentsOf(file)), (Devices{expected[1], expected[2]}));
}

TEST(TrustStore, UpsertCleansTheName) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  TrustStore store(file);
  // The cleaned start "phonegnp.exe " is 13 characters long, so 51 of the 100 x's fit into a name
  // of 64.
  store.upsert(device("phone\u202Egnp.exe\n" + std::string(100, 'x'), 1, 0));
  // The override goes, the line break becomes a space, then the cut.
  const std::string expected = "phonegnp.exe " + std::string(51, 'x');
  EXPECT_EQ(store.all().at(0).name, expected);
  EXPECT_EQ(TrustStore::decode(contentsOf(file))->at(0).name, expected);
}

// A name of 64 characters that each carry a hundred combining marks is
// cut to what fits the byte limit, in memory and in the file.
TEST(TrustStore, UpsertBoundsANameInBytes) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  TrustStore store(file);
  std::string marks;
  // U+0301 takes two bytes in UTF-8, so one "a" with its marks is 201 bytes and the full name is
  // 12864.
  for (int i = 0; i < 100; ++i) {
    marks += "\u0301";
  }
  std::string name;
  for (int i = 0; i < 64; ++i) {
    name += "a" + marks;
  }
  store.upsert(device(name, 1, 0));
  // One whole group is left although 64 characters would pass a count of characters. Two groups
  // would take 402 bytes, so the byte limit lies from 201 up to 401, and the cut falls between
  // groups, not inside one.
  EXPECT_EQ(store.all().at(0).name, "a" + marks);
  EXPECT_EQ(TrustStore::decode(contentsOf(file))->at(0).name, "a" + marks);
}

TEST(TrustStore, TouchSetsLastSeenAndMovesTheRecordToTheEnd) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 800000000)) +
                   std::chrono::milliseconds(250);
  // The injected clock makes lastSeen predictable. The quarter second is exact in a double, so
  // 800000000.25 can be compared for equality.
  TrustStore store(file, [&] { return now; });
  store.upsert(device("A", 0x0A, 1));
  store.upsert(device("B", 0x0B, 2));
  ChangeRecorder changes;
  store.setOnChange(changes.callback());

  store.touch(key(0x0A));
  const Devices expected{device("B", 0x0B, 2), device("A", 0x0A, 1, 800000000.25)};
  EXPECT_EQ(store.all(), expected);
  EXPECT_EQ(changes.calls, 1);
  EXPECT_EQ(TrustStore::decode(contentsOf(file)), expected);

  const std::string before = contentsOf(file);
  // Unlike remove, touch with an unknown key neither calls back nor changes the file.
  store.touch(key(0x0C));
  EXPECT_EQ(changes.calls, 1);
  EXPECT_EQ(contentsOf(file), before);
}

TEST(TrustStore, TouchAfterRemoveDoesNotBringTheDeviceBack) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  TrustStore store(file);
  store.upsert(device("A", 0x0A, 1));
  ChangeRecorder changes;
  store.setOnChange(changes.callback());

  store.remove(Fingerprint::of(key(0x0A)));
  // The record is already gone, so touch must not create one. The single call counted below comes
  // from remove.
  store.touch(key(0x0A));
  EXPECT_TRUE(store.all().empty());
  EXPECT_EQ(changes.calls, 1);
  EXPECT_EQ(contentsOf(file), "[]");
}

TEST(TrustStore, WithoutAFileChangesAreStillTold) {
  // With no path the list lives in memory alone, and callbacks must not depend on a save having
  // happened.
  TrustStore store(std::nullopt);
  ChangeRecorder changes;
  store.setOnChange(changes.callback());
  store.upsert(device("A", 0x0A, 1));
  store.remove("nothing");
  EXPECT_EQ(changes.calls, 2);
  EXPECT_EQ(changes.last, store.all());
}

TEST(TrustStore, MissingFileIsEmptyAndNothingIsLogged) {
  TempFolder temp;
  // Installed before the store, because anything logged while loading would otherwise be missed.
  LogCapture log;
  TrustStore store(temp / "Zelvo" / "trusted-devices.json");
  EXPECT_TRUE(store.all().empty());
  EXPECT_TRUE(log.lines().empty());
  // Even the parent folder must not appear, so loading leaves no trace on disk.
  EXPECT_FALSE(fs::exists(temp / "Zelvo"));
}

struct BadFileCase {
  // Becomes part of the test's name, so it must be unique among the cases and hold only letters
  // and digits.
  const char* name;
  std::string content;
};

class TrustStoreBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(TrustStoreBadFile, IsMovedAsideLoggedAndNeverOverwritten) {
  TempFolder temp;
  const fs::path file = temp / "Zelvo" / "trusted-devices.json";
  writeText(file, GetParam().content);
  LogCapture log;
  TrustStore store(file);
  EXPECT_TRUE(store.all().empty());

  const std::vector<fs::path> copies = corruptCopies(file);
  // An assertion that stops the test, since copies[0] below would be out of range on an empty
  // list.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(contentsOf(copies[0]), GetParam().content);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(log.contains("could not be read")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains(copies[0].string()));

  // Once the bad file has been moved away, its path is free and saving works normally. The copy
  // must keep its bytes through that save.
  store.upsert(device("New", 0x0A, 1));
  EXPECT_EQ(TrustStore::decode(contentsOf(file)), Devices{device("New", 0x0A, 1)});
  EXPECT_EQ(contentsOf(copies[0]), GetParam().content);
}

// A list that decodes, padded with white space to `size` bytes.
std::string paddedList(std::uintmax_t size) {
  const std::string record = R"({"name":"A","publicKey":")" + kKey1 + R"(","pairedAt":1})";
  // The 2 stands for the brackets, so the total is exactly `size`. The size must be at least
  // record.size() + 2, or the unsigned subtraction wraps round.
  return "[" + std::string(size - record.size() - 2, ' ') + record + "]";
}

// One bad element rejects the whole list, even next to a good one. An empty file counts as bad,
// unlike a missing one, and the byte FF cannot occur in valid UTF-8. The last case is a
// well-formed list that is one byte over the cap, so its size alone is the reason for refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustStoreBadFile,
    ::testing::Values(
        BadFileCase{"NotJson", "{not json"}, BadFileCase{"Empty", ""}, BadFileCase{"ObjectNotArray", R"({"name":"A"})"},
        BadFileCase{"OneElementWithoutPairedAt", R"([{"name":"A","publicKey":")" + kKey1 +
                                                     R"(","pairedAt":1},{"name":"B","publicKey":")" + kKey2 + R"("}])"},
        BadFileCase{"KeyNotBase64", R"([{"name":"A","publicKey":"***","pairedAt":1}])"},
        BadFileCase{"DateAsText", R"([{"name":"A","publicKey":")" + kKey1 + R"(","pairedAt":"yesterday"}])"},
        BadFileCase{"LastSeenAsText", R"([{"name":"A","publicKey":")" + kKey1 + R"(","pairedAt":1,"lastSeen":"now"}])"},
        BadFileCase{"NameAsNumber", R"([{"name":7,"publicKey":")" + kKey1 + R"(","pairedAt":1}])"},
        BadFileCase{"InvalidUtf8", "[{\"name\":\"\xFF\",\"publicKey\":\"" + kKey1 + "\",\"pairedAt\":1}]"},
        BadFileCase{"LargerThanTheCap", paddedList(TrustStore::maxFileSize + 1)}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

// Pairs with the LargerThanTheCap case to fix the boundary: the cap itself is still accepted.
TEST(TrustStore, FileOfExactlyTheCapLoads) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  writeText(file, paddedList(TrustStore::maxFileSize));
  TrustStore store(file);
  EXPECT_EQ(store.all().size(), 1u);
  EXPECT_TRUE(corruptCopies(file).empty());
}

// A list that would outgrow what the store reads back is not saved: the
// stored file stays and the next start still has every device in it.
TEST(TrustStore, ListTooLargeToReadBackIsNotSavedAndTheStoredOneStays) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  // Spreads n over two key bytes, low byte first, so 300 gives 2C 01. That keeps keys distinct up
  // to 65535, while every record has the same name and key length.
  const auto numbered = [](std::size_t n) {
    Bytes publicKey(32, 0x5A);
    publicKey[0] = static_cast<std::uint8_t>(n);
    publicKey[1] = static_cast<std::uint8_t>(n >> 8);
    return TrustedDevice{std::string(64, 'x'), publicKey, Date{1}, std::nullopt};
  };
  // Records of one size, as many as the cap holds: one more would not fit.
  const std::size_t record = TrustStore::encode({numbered(0)}).size() - 2 + 1;
  Devices stored;
  // With `record` counting an object and one comma, n objects take n * record + 1 bytes: the last
  // one needs no comma, but there are two brackets.
  for (std::size_t n = 0; n < TrustStore::maxFileSize / record; ++n) {
    stored.push_back(numbered(n));
  }
  const std::string full = TrustStore::encode(stored);
  // The division ignores that extra byte, so these two checks confirm that the list fits and that
  // one more record would not.
  ASSERT_LE(full.size(), TrustStore::maxFileSize);
  ASSERT_GT(full.size() + record, TrustStore::maxFileSize);
  writeText(file, full);

  LogCapture log;
  TrustStore store(file);
  // Compared inside ASSERT_TRUE, so a failure does not print two very long lists.
  ASSERT_TRUE(store.all() == stored);
  ChangeRecorder changes;
  store.setOnChange(changes.callback());
  // The new key is not in the list, so this adds a record and pushes the encoded size past the
  // cap. Memory and callback take the change; the file must not.
  store.upsert(numbered(stored.size()));
  EXPECT_EQ(store.all().size(), stored.size() + 1);
  EXPECT_EQ(changes.calls, 1);
  EXPECT_TRUE(log.contains("could not be saved")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(contentsOf(file) == full) << "the stored file was replaced";

  // A second store on the same path stands for the next start. It sees one device fewer than the
  // running store, which still holds the unsaved one.
  TrustStore next(file);
  EXPECT_TRUE(next.all() == stored) << next.all().size() << " devices loaded of " << stored.size();
  EXPECT_TRUE(corruptCopies(file).empty());
}

TEST(TrustStore, SecondBadFileGetsItsOwnCopy) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  writeText(file, "first");
  { TrustStore store(file); }
  // The second store meets a bad file at the same path shortly after the first, so its copy needs
  // a different name or it would replace the first.
  writeText(file, "second");
  { TrustStore store(file); }
  std::vector<std::string> contents;
  for (const fs::path& copy : corruptCopies(file)) {
    contents.push_back(contentsOf(copy));
  }
  // Directory order is unspecified, so the contents are sorted before they are compared.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

TEST(TrustStore, BadFileThatCannotBeMovedIsNeverWritten) {
  // A file of the kernel's: it does not decode, and nothing may rename it.
  const fs::path file = "/proc/version";
  const std::string before = contentsOf(file);
  LogCapture log;
  TrustStore store(file);
  EXPECT_TRUE(store.all().empty());
  EXPECT_TRUE(log.contains("nor moved aside")) << ::testing::PrintToString(log.lines());

  ChangeRecorder changes;
  store.setOnChange(changes.callback());
  // The bad bytes are still at the path, so saving would destroy the sole copy. The store is
  // expected to skip the write, log that, and still apply the change in memory and call back.
  store.upsert(device("A", 0x0A, 1));
  EXPECT_EQ(changes.calls, 1);
  EXPECT_EQ(store.all(), Devices{device("A", 0x0A, 1)});
  EXPECT_TRUE(log.contains("not written")) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(contentsOf(file), before);
}

TEST(TrustStore, FailedSaveIsLoggedAndTheChangeStaysInMemory) {
  TempFolder temp;
  // A regular file in the place of a parent folder makes creating the path fail even for a user
  // whom permissions would not stop.
  writeText(temp / "blocker", "a file where the folder should be");
  LogCapture log;
  TrustStore store(temp / "blocker" / "Zelvo" / "trusted-devices.json");
  ChangeRecorder changes;
  store.setOnChange(changes.callback());
  store.upsert(device("A", 0x0A, 1));
  EXPECT_EQ(store.all(), Devices{device("A", 0x0A, 1)});
  EXPECT_EQ(changes.calls, 1);
  EXPECT_TRUE(log.contains("could not be saved")) << ::testing::PrintToString(log.lines());
}

TEST(TrustStore, ConcurrentChangesLeaveTheNewestListOnDisk) {
  TempFolder temp;
  const fs::path file = temp / "trusted-devices.json";
  TrustStore store(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 25; ++i) {
        // Thread t uses keys t * 4 to t * 4 + 3, so thread 3 has 12 to 15 and no two threads share
        // a key. Later rounds replace the thread's own records.
        store.upsert(
            device("d" + std::to_string(t) + "-" + std::to_string(i), static_cast<std::uint8_t>(t * 4 + i % 4), i));
        // Runs at i = 4, 9, 14, 19 and 24. The key t * 4 was added at i = 0, so touch finds a
        // record each time.
        if (i % 5 == 4) {
          store.touch(key(static_cast<std::uint8_t>(t * 4)));
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Four threads with four keys each leave 16 records out of 100 upserts.
  EXPECT_EQ(store.all().size(), 16u);
  // The order depends on how the threads interleave, so the file is compared with memory and not
  // with a fixed list. An older list saved after a newer one would show up here.
  EXPECT_EQ(TrustStore::decode(contentsOf(file)), store.all());
  // Only the file itself: no temporary files left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(TrustStore, DatesSurviveTheFileBitForBit) {
  // These values strain the text form: very small and very large ones, a negative, and 0.1 + 0.2,
  // which needs 17 significant digits. 9007199254740993 is 2^53 + 1, which a double cannot hold,
  // so it is already rounded here.
  const std::vector<double> dates{0.0,    1e-9,      787654321.123456789, 123456789.98765432, -978307200.5,
                                  4.5e15, 1.0 / 3.0, 0.1 + 0.2,           9007199254740993.0, 1e300};
  Devices devices;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // The index as key fill keeps the keys distinct. lastSeen takes the list in reverse, so record
    // 0 carries 0.0 and 1e300.
    devices.push_back(device("d", static_cast<std::uint8_t>(i), dates[i], dates[dates.size() - 1 - i]));
  }
  const std::optional<Devices> back = TrustStore::decode(TrustStore::encode(devices));
  ASSERT_TRUE(back);
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*back)[i].pairedAt.secondsSinceReference),
              std::bit_cast<std::uint64_t>(dates[i]))
        << dates[i];
  }
}

}  // namespace
}  // namespace zelvo
