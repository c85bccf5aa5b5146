#pragma once

#include "app/host/settings/settings_store.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelvo {

// The settings as one JSON object in a file (by default
// "$XDG_CONFIG_HOME/Zelvo/settings.json"). The file is read once, when the
// store is made: a missing, unreadable or damaged file (not a JSON object)
// reads as empty and is replaced by the next write. Every write rewrites the
// whole object, keeping keys this program does not know, atomically: a
// temporary file in the same folder (mode 0600, the folder 0700), flushed to
// disk, renamed over the old one. A write that fails is logged; the value
// still holds for this run. Main thread only.
class SettingsStoreJson final : public SettingsStore {
public:
  // Files larger than this are taken as damaged.
  static constexpr std::uintmax_t maxFileSize = 1 << 20;

  explicit SettingsStoreJson(std::filesystem::path file = defaultFile());

  // "$XDG_CONFIG_HOME/Zelvo/settings.json", where an unset or relative
  // XDG_CONFIG_HOME means "$HOME/.config".
  static std::filesystem::path defaultFile();

  std::optional<bool> readBool(std::string_view key) const override;
  void writeBool(std::string_view key, bool value) override;

  const std::filesystem::path& file() const { return file_; }

private:
  bool save(std::string& failure) const;

  const std::filesystem::path file_;
  boost::json::object values_;
};

}  // namespace zelvo
