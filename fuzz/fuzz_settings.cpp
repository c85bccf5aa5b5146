// Reads bytes as the settings file. A switch reads as stored only when the
// file is a JSON object holding a Boolean under its key; writing one switch
// keeps every other switch (and every other key) as it was, and the file
// written reads back with the new value.
#include <boost/json/parse.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "app/host/settings/settings_store_json.h"
#include "core/protocol/diag.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/scratch_folder.h"

namespace {

using zelvo::fuzz::check;

constexpr std::array<std::string_view, 5> keys = {"allowInput", "shareOnLaunch", "remoteAccess",
                                                  "allowDisconnectActions", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& fixed = zelvo::fuzz::quietScratch();
  fixed.scratch.clear();
  const std::filesystem::path file = fixed.scratch.path() / "Zelvo" / "settings.json";
  std::filesystem::create_directory(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::system::error_code error;
  const boost::json::value parsed = boost::json::parse(text, error);
  const boost::json::object* object = !error && parsed.is_object() ? &parsed.get_object() : nullptr;

  std::array<std::optional<bool>, keys.size()> before;
  {
    const zelvo::SettingsStoreJson store(file);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      before[i] = store.readBool(keys[i]);
      const boost::json::value* stored = object != nullptr ? object->if_contains(keys[i]) : nullptr;
      check(before[i] ==
            (stored != nullptr && stored->is_bool() ? std::optional<bool>(stored->get_bool()) : std::nullopt));
    }
  }
  // The switch to change: the first byte picks it, so that any key may be.
  const std::size_t changed = size > 0 ? data[0] % keys.size() : 0;
  const bool value = !before[changed].value_or(true);
  {
    zelvo::SettingsStoreJson store(file);
    store.writeBool(keys[changed], value);
  }
  const zelvo::SettingsStoreJson reread(file);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    check(reread.readBool(keys[i]) == (i == changed ? std::optional<bool>(value) : before[i]));
  }
  if (object != nullptr) {
    // Keys this program does not know are kept too.
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const boost::json::value back = boost::json::parse(written, error);
    boost::json::object expected = *object;
    expected[keys[changed]] = value;
    check(!error && back.is_object() && back.get_object() == expected);
  }
  return 0;
}
