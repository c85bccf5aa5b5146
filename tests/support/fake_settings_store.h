#pragma once

#include "app/host/settings/settings_store.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

// Settings held in memory. A key maps to a Boolean or to a value of another
// kind (which reads as nothing, like a stored string or number). Main thread.
class FakeSettingsStore final : public SettingsStore {
public:
  std::optional<bool> readBool(std::string_view key) const override {
    ++readCount_;
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) {
      return std::nullopt;
    }
    return found->second;
  }
  void writeBool(std::string_view key, bool value) override {
    values_[std::string(key)] = value;
    writes_.emplace_back(std::string(key), value);
  }

  // Setters for what the next reads find.
  void setBool(const std::string& key, bool value) { values_[key] = value; }
  // A value that is not a Boolean (a string, a number).
  void setNonBoolean(const std::string& key) { values_[key] = std::nullopt; }
  void erase(const std::string& key) { values_.erase(key); }

  // Every write, in order.
  const std::vector<std::pair<std::string, bool>>& writes() const { return writes_; }
  std::size_t readCount() const { return readCount_; }

private:
  std::map<std::string, std::optional<bool>, std::less<>> values_;
  std::vector<std::pair<std::string, bool>> writes_;
  mutable std::size_t readCount_ = 0;
};

}  // namespace zelvo
