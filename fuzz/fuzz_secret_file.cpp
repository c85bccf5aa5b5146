// Reads bytes as the file that keeps the host's identity where no Secret
// Service answers. The reader says ok or invalid, never more; a value that
// it reads and the writer takes reads again equal; and the identity taken from the
// file is the file's seed when it holds one, or else a new key, stored so
// that the next start reads it back.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "core/link/keychain_identity.h"
#include "core/link/secret_store_file.h"
#include "core/protocol/diag.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/scratch_folder.h"

namespace {

using zelvo::SecretStore;
using zelvo::fuzz::check;

// A desktop without a Secret Service.
class NoSecretService final : public SecretStore {
public:
  std::string describe() const override { return "no Secret Service"; }
  ReadResult read() override { return {Status::unavailable, {}, "absent"}; }
  Result write(std::span<const std::uint8_t>) override { return {Status::unavailable, "absent"}; }
  Result remove() override { return {Status::unavailable, "absent"}; }
};

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& fixed = zelvo::fuzz::quietScratch();
  fixed.scratch.clear();
  const std::filesystem::path folder = fixed.scratch.path() / "zelvo";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  {
    std::ofstream file(folder / "host-identity", std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ::chmod((folder / "host-identity").c_str(), 0600);

  zelvo::SecretStoreFile store(folder, "host-identity");
  const SecretStore::ReadResult read = store.read();
  check(read.status == SecretStore::Status::ok || read.status == SecretStore::Status::invalid);
  check(read.status == SecretStore::Status::ok || read.value.empty());

  NoSecretService none;
  const zelvo::KeychainIdentity::Loaded loaded = zelvo::KeychainIdentity::load(none, store);
  const zelvo::Ed25519Seed seed = loaded.key.seed();
  if (read.status == SecretStore::Status::ok && read.value.size() == zelvo::Ed25519Seed::kSize) {
    check(loaded.origin == zelvo::KeychainIdentity::Origin::stored && same(seed.span(), read.value));
  } else {
    check(loaded.origin == zelvo::KeychainIdentity::Origin::created);
    const SecretStore::ReadResult stored = store.read();
    check(stored.status == SecretStore::Status::ok && same(stored.value, seed.span()));
  }

  // A value it takes, it gives back.
  if (read.status == SecretStore::Status::ok && store.write(read.value).status == SecretStore::Status::ok) {
    const SecretStore::ReadResult again = store.read();
    check(again.status == SecretStore::Status::ok && again.value == read.value);
  }
  return 0;
}
