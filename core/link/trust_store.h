#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/trusted_device.h"

namespace zelvo {

// The paired devices, in memory and in the JSON trust file. Any thread: one
// lock guards the list; saving and onChange run on the caller's thread after
// it is released. Saves are serialised, and one that finds a newer list
// already written skips its older one, so the newest list is what stays on
// disk whatever the interleaving.
//
// A trust file that cannot be read or decoded is never replaced by the next
// save: it is moved aside (same folder, ".corrupt-<UTC time>") and the store
// starts empty; if it cannot be moved, changes stay in memory only.
class TrustStore {
public:
  using Devices = std::vector<TrustedDevice>;
  using ChangeCallback = std::function<void(const Devices& devices)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Loads the file; without a location the list lives in memory only. A
  // missing file is an empty list. Never fails. `clock` dates touch().
  explicit TrustStore(std::optional<std::filesystem::path> fileLocation, Clock clock = nullptr);

  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // "$XDG_DATA_HOME/Zelvo/trusted-devices.json".
  static std::filesystem::path defaultFileLocation();
  // A longer trust file is taken for a bad one: it is not read into memory.
  // A list that would not fit is not saved (the stored file stays); the
  // change lives in memory only.
  static constexpr std::uintmax_t maxFileSize = 1 << 20;

  Devices all() const;
  // The first record with this public key.
  std::optional<TrustedDevice> device(std::span<const std::uint8_t> publicKey) const;

  // Adds the record, or replaces every record with its key; it goes to the
  // end of the list. Its name is cleaned first. Then saves.
  void upsert(TrustedDevice device);
  // Sets lastSeen of the record with this key to now and moves it to the
  // end, in one locked step, then saves; no record, no change, no save.
  void touch(std::span<const std::uint8_t> publicKey);
  // Removes every record whose id is this fingerprint, then saves (even when
  // nothing matched).
  void remove(std::string_view id);

  // Told the whole list after every change, on the changing thread. Set it
  // before any change.
  void setOnChange(ChangeCallback callback);

  // The trust file's form: a JSON array of records. decode gives nothing
  // when the text is not such an array (one bad element spoils it all).
  static std::optional<Devices> decode(std::string_view text);
  static std::string encode(const Devices& devices);

private:
  void load();
  // Saves the list of version `version` and tells onChange.
  void commit(const Devices& devices, std::uint64_t version);
  bool writeFile(const std::string& text, std::string& failure) const;

  const std::optional<std::filesystem::path> file_;
  const Clock clock_;

  mutable std::mutex lock_;  // guards devices_, version_, onChange_
  Devices devices_;
  std::uint64_t version_ = 0;
  ChangeCallback onChange_;

  std::mutex saveLock_;  // guards savedVersion_ and the file
  std::uint64_t savedVersion_ = 0;
  bool fileRefused_ = false;  // a bad file could not be moved aside; set once, in the constructor
};

}  // namespace zelvo
