#include "app/host/settings/settings_store_json.h"

#include "tests/support/captured_log.h"
#include "tests/support/temp_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class SettingsStoreJsonTest : public ::testing::Test {
protected:
  fs::path file() const { return folder / "config" / "Zelvo" / "settings.json"; }

  TempFolder folder;
  CapturedLog log;
};

struct ReadCase {
  const char* name;
  std::optional<std::string> fileText;  // nothing: no file
  std::optional<bool> expected;         // for the key "allowInput"
  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class SettingsReadTest : public SettingsStoreJsonTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsReadTest, ReadsOnlyJsonBooleans) {
  const ReadCase& c = GetParam();
  if (c.fileText) {
    writeText(file(), *c.fileText);
  }
  SettingsStoreJson store(file());
  EXPECT_EQ(store.readBool("allowInput"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsReadTest,
                         ::testing::Values(ReadCase{"noFile", std::nullopt, std::nullopt},
                                           ReadCase{"keyAbsent", R"({"remoteAccess": false})", std::nullopt},
                                           ReadCase{"true", R"({"allowInput": true})", true},
                                           ReadCase{"false", R"({"allowInput": false, "other": 1})", false},
                                           ReadCase{"string", R"({"allowInput": "false"})", std::nullopt},
                                           ReadCase{"number", R"({"allowInput": 0})", std::nullopt},
                                           ReadCase{"one", R"({"allowInput": 1})", std::nullopt},
                                           ReadCase{"null", R"({"allowInput": null})", std::nullopt},
                                           ReadCase{"object", R"({"allowInput": {"value": false}})", std::nullopt},
                                           ReadCase{"damaged", R"({"allowInput": false)", std::nullopt},
                                           ReadCase{"trailingGarbage", R"({"allowInput": false} x)", std::nullopt},
                                           ReadCase{"notAnObject", R"([{"allowInput": false}])", std::nullopt},
                                           ReadCase{"empty", "", std::nullopt},
                                           ReadCase{"binary", std::string("\0\xff\xfe", 3), std::nullopt}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreJsonTest, AFolderInPlaceOfTheFileReadsAsEmpty) {
  fs::create_directories(file());
  SettingsStoreJson store(file());
  EXPECT_EQ(store.readBool("allowInput"), std::nullopt);
}

TEST_F(SettingsStoreJsonTest, AnOversizedFileReadsAsEmpty) {
  std::string text = R"({"allowInput": false, "padding": ")";
  text.append(SettingsStoreJson::maxFileSize, 'x');
  text += "\"}";
  writeText(file(), text);
  SettingsStoreJson store(file());
  EXPECT_EQ(store.readBool("allowInput"), std::nullopt);
}

TEST_F(SettingsStoreJsonTest, WritesCreateTheFileAndItsFolderPrivately) {
  {
    SettingsStoreJson store(file());
    store.writeBool("allowInput", false);
    EXPECT_EQ(store.readBool("allowInput"), false);
  }
  EXPECT_EQ(modeOf(file().parent_path()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  SettingsStoreJson reopened(file());
  EXPECT_EQ(reopened.readBool("allowInput"), false);
  EXPECT_EQ(boost::json::parse(readText(file())), boost::json::parse(R"({"allowInput": false})"));
}

TEST_F(SettingsStoreJsonTest, WritesKeepUnknownKeysAndReplaceTheValue) {
  writeText(file(), R"({"windowFrame": [1, 2], "allowInput": "yes", "future": {"a": null}})");
  SettingsStoreJson store(file());
  store.writeBool("allowInput", true);
  store.writeBool("remoteAccess", false);
  store.writeBool("remoteAccess", false);
  EXPECT_EQ(boost::json::parse(readText(file())),
            boost::json::parse(
                R"({"windowFrame": [1, 2], "allowInput": true, "future": {"a": null}, "remoteAccess": false})"));
}

TEST_F(SettingsStoreJsonTest, ADamagedFileIsReplacedByTheNextWrite) {
  writeText(file(), "{\"allowInput\": tru");
  SettingsStoreJson store(file());
  store.writeBool("shareOnLaunch", false);
  EXPECT_EQ(boost::json::parse(readText(file())), boost::json::parse(R"({"shareOnLaunch": false})"));
}

TEST_F(SettingsStoreJsonTest, WritesReplaceTheFileWholeAndLeaveNoTemporaryFile) {
  writeText(file(), R"({"allowInput": true})");
  // A reader holding the old file keeps reading the old text: the new one
  // is renamed over it, never written into it.
  std::ifstream oldReader(file(), std::ios::binary);
  SettingsStoreJson store(file());
  store.writeBool("allowInput", false);
  std::stringstream oldText;
  oldText << oldReader.rdbuf();
  EXPECT_EQ(oldText.str(), R"({"allowInput": true})");
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    EXPECT_EQ(entry.path().filename(), "settings.json");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsStoreJsonTest, AFailedWriteIsLoggedAndTheValueHoldsForThisRun) {
  // A regular file where the folder should be: nothing can be written.
  writeText(folder / "config" / "Zelvo", "not a folder");
  SettingsStoreJson store(file());
  store.writeBool("allowInput", false);
  EXPECT_EQ(store.readBool("allowInput"), false);
  EXPECT_NE(log.text().find("settings: cannot write"), std::string::npos) << log.text();
}

// Restores an environment variable when it goes.
class ScopedEnvironment {
public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnvironment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SettingsStoreJsonDefaultFileTest, FollowsTheXdgConfigFolder) {
  struct Case {
    const char* name;
    const char* xdgConfigHome;
    const char* expected;
  };
  const Case cases[] = {
      {"absolute", "/cfg/here", "/cfg/here/Zelvo/settings.json"},
      {"relative", "relative/cfg", "/home/tester/.config/Zelvo/settings.json"},
      {"empty", "", "/home/tester/.config/Zelvo/settings.json"},
      {"unset", nullptr, "/home/tester/.config/Zelvo/settings.json"},
  };
  ScopedEnvironment home("HOME", "/home/tester");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment config("XDG_CONFIG_HOME", c.xdgConfigHome);
    EXPECT_EQ(SettingsStoreJson::defaultFile(), fs::path(c.expected));
  }
}

}  // namespace
}  // namespace zelvo
