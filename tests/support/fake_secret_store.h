#pragma once

#include <optional>
#include <string>

#include "core/link/secret_store.h"

namespace zelvo {

// A SecretStore in memory. Reads answer with the next read result when one
// is set, else from what was written; writes and removes can be made to fail.
class FakeSecretStore final : public SecretStore {
public:
  explicit FakeSecretStore(std::string name) : name_(std::move(name)) {}

  // What the next reads answer (until cleared).
  void setReadResult(Status status, Bytes value = {}, std::string detail = "fake") {
    readResult_ = ReadResult{status, std::move(value), std::move(detail)};
  }
  void setWriteStatus(Status status) { writeStatus_ = status; }
  void setStored(Bytes value) { stored_ = std::move(value); }

  const std::optional<Bytes>& stored() const { return stored_; }
  int reads() const { return reads_; }
  int writes() const { return writes_; }
  int removes() const { return removes_; }

  std::string describe() const override { return name_; }

  ReadResult read() override {
    ++reads_;
    if (readResult_) {
      return *readResult_;
    }
    if (!stored_) {
      return {Status::notFound, {}, "nothing stored"};
    }
    return {Status::ok, *stored_, {}};
  }

  Result write(std::span<const std::uint8_t> secret) override {
    ++writes_;
    if (writeStatus_ != Status::ok) {
      return {writeStatus_, "fake write failure"};
    }
    stored_ = Bytes(secret.begin(), secret.end());
    readResult_.reset();
    return {Status::ok, {}};
  }

  Result remove() override {
    ++removes_;
    if (writeStatus_ != Status::ok) {
      return {writeStatus_, "fake remove failure"};
    }
    const bool had = stored_.has_value();
    stored_.reset();
    return {had ? Status::ok : Status::notFound, {}};
  }

private:
  std::string name_;
  std::optional<ReadResult> readResult_;
  Status writeStatus_ = Status::ok;
  std::optional<Bytes> stored_;
  int reads_ = 0;
  int writes_ = 0;
  int removes_ = 0;
};

}  // namespace zelvo
