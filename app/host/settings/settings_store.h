#pragma once

#include <optional>
#include <string_view>

namespace zelvo {

// The user's stored switches. Main thread only.
class SettingsStore {
public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  virtual ~SettingsStore() = default;

  // The Boolean stored under `key`; nothing when the key is absent or holds
  // anything but a Boolean.
  virtual std::optional<bool> readBool(std::string_view key) const = 0;
  // Stores a Boolean under `key`. Never reports failure: a store that cannot
  // be written logs why and keeps the value for this run.
  virtual void writeBool(std::string_view key, bool value) = 0;
};

}  // namespace zelvo
