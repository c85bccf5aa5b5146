#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/link/crypto/secret_array.h"
#include "core/protocol/bytes.h"

namespace zelvo {

// A place where one small secret (the host key's seed) is kept for this user
// alone. Calls block the calling thread for a bounded time; one caller at a
// time (the host reads its identity once, at start-up).
class SecretStore {
public:
  enum class Status {
    ok,           // read: `value` holds the secret; write, remove: done
    notFound,     // nothing is stored (remove: there was nothing to remove)
    invalid,      // something is stored, but it is not a value this store wrote
    unavailable,  // the store cannot be reached at all; another store may stand in
    failed,       // the store answered with an error or not in time; what it holds is unknown
  };

  struct ReadResult {
    Status status = Status::failed;
    Bytes value;         // only with Status::ok; wiped when the result goes away
    std::string detail;  // why, for the log; never holds the secret

    ReadResult() = default;
    ReadResult(Status s, Bytes v, std::string d) : status(s), value(std::move(v)), detail(std::move(d)) {}
    ReadResult(const ReadResult&) = default;
    ReadResult(ReadResult&&) noexcept = default;
    ReadResult& operator=(const ReadResult& other) {
      if (this != &other) {
        wipeMemory(value.data(), value.size());
        status = other.status;
        value = other.value;
        detail = other.detail;
      }
      return *this;
    }
    ReadResult& operator=(ReadResult&& other) noexcept {
      if (this != &other) {
        wipeMemory(value.data(), value.size());
        status = other.status;
        value = std::move(other.value);
        detail = std::move(other.detail);
      }
      return *this;
    }
    ~ReadResult() { wipeMemory(value.data(), value.size()); }
  };

  struct Result {
    Status status = Status::failed;
    std::string detail;
  };

  SecretStore() = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;
  virtual ~SecretStore() = default;

  // Where the secret is kept, for log lines ("the Secret Service", a path).
  virtual std::string describe() const = 0;
  virtual ReadResult read() = 0;
  // Replaces the stored secret, or stores it when there is none.
  virtual Result write(std::span<const std::uint8_t> secret) = 0;
  virtual Result remove() = 0;
};

std::string_view toString(SecretStore::Status status);

}  // namespace zelvo
