/*
 * Checks which Ed25519 key the host gets from two secret stores, a preferred one and a fallback,
 * and where a new key is saved. A LoadCase prepares two fake stores, runs KeychainIdentity::load
 * once and compares the origin, the key and what each store holds afterwards. The rule behind much
 * of the table is that a store whose read failed may still hold a key, so nothing is written and
 * the new key is temporary. The last two tests put a real file store in the fallback's place.
 */
#include "core/link/keychain_identity.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/link/secret_store_file.h"
#include "tests/support/fake_secret_store.h"
#include "tests/support/temp_folder.h"

namespace zelvo {
namespace {

using Status = SecretStore::Status;
using Origin = KeychainIdentity::Origin;

// Different fill values give the two stores different keys, so a test can tell whose key was
// loaded.
Bytes seedBytes(std::uint8_t fill) { return Bytes(32, fill); }

// The span is built from a bare pointer and the length 32, so the seed must hold at least 32
// bytes; nothing here checks it.
Ed25519PublicKey publicKeyOf(const Bytes& seed) {
  return Ed25519PrivateKey::fromSeed(std::span<const std::uint8_t, 32>(seed.data(), 32)).publicKey();
}

// What a store answers to its first read, and whether its writes work.
struct StoreSetup {
  std::optional<Status> answer;  // none: answers from what is stored
  Bytes stored;                  // held (and answered) when not empty
  bool writesFail = false;

  // Puts the bytes in first and lays the fixed answer over them. A store can then hold a key and
  // still answer failed, and stored() shows whether that key survived.
  void applyTo(FakeSecretStore& store) const {
    if (!stored.empty()) {
      store.setStored(stored);
    }
    if (answer) {
      // Just an ok answer hands out the bytes; other statuses come with none.
      store.setReadResult(*answer, *answer == Status::ok ? stored : Bytes{});
    }
    if (writesFail) {
      store.setWriteStatus(Status::failed);
    }
  }
};

enum class KeyFrom { preferredStore, fallbackStore, newKey };

struct LoadCase {
  const char* name;
  StoreSetup preferred;
  StoreSetup fallback;
  Origin origin;
  KeyFrom key;
  bool preferredWritten;  // the new key ends up stored there
  bool fallbackWritten;
};

class KeychainIdentityLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(KeychainIdentityLoad, DecidesBetweenTheStores) {
  const LoadCase& c = GetParam();
  FakeSecretStore preferred("preferred");
  FakeSecretStore fallback("fallback");
  c.preferred.applyTo(preferred);
  c.fallback.applyTo(fallback);
  // Taken after the setup and before load, since a store that should stay unwritten is compared
  // with this copy.
  const std::optional<Bytes> preferredBefore = preferred.stored();
  const std::optional<Bytes> fallbackBefore = fallback.stored();

  const KeychainIdentity::Loaded loaded = KeychainIdentity::load(preferred, fallback);
  EXPECT_EQ(loaded.origin, c.origin) << toString(loaded.origin);

  switch (c.key) {
    case KeyFrom::preferredStore:
      EXPECT_EQ(loaded.key.publicKey(), publicKeyOf(c.preferred.stored));
      break;
    case KeyFrom::fallbackStore:
      EXPECT_EQ(loaded.key.publicKey(), publicKeyOf(c.fallback.stored));
      break;
    case KeyFrom::newKey:
      for (const Bytes* old : {&c.preferred.stored, &c.fallback.stored}) {
        // An empty or 31-byte seed makes no key to compare with, and publicKeyOf would read past
        // its end.
        if (old->size() == 32) {
          EXPECT_NE(loaded.key.publicKey(), publicKeyOf(*old));
        }
      }
      break;
  }

  // Stores hold the seed and not the key object, so the loaded key is turned back into its seed
  // for the comparison.
  const auto seedOfLoaded = [&] {
    const Ed25519Seed seed = loaded.key.seed();
    return Bytes(seed.data(), seed.data() + seed.size());
  };
  EXPECT_EQ(preferred.stored(), c.preferredWritten ? seedOfLoaded() : preferredBefore);
  EXPECT_EQ(fallback.stored(), c.fallbackWritten ? seedOfLoaded() : fallbackBefore);
  // Equal contents would not reveal the same bytes being written again, so the calls are counted
  // as well.
  if (c.origin == Origin::stored || c.origin == Origin::temporary) {
    // Nothing is written or removed anywhere.
    EXPECT_EQ(preferred.writes() + preferred.removes() + fallback.writes() + fallback.removes(), 0);
  }
}

StoreSetup empty() { return {}; }
StoreSetup holds(Bytes seed) { return {std::nullopt, std::move(seed), false}; }
// The seed is what the store holds behind its fixed answer: answers(Status::failed, seedBytes(1))
// has a key that load cannot read.
StoreSetup answers(Status status, Bytes seed = {}) { return {status, std::move(seed), false}; }
StoreSetup refusesWrites() { return {std::nullopt, {}, true}; }

// An unavailable preferred store passes the choice to the file, and an invalid or 31-byte entry is
// replaced in its own store. A failed read is different: the key is temporary even if the other
// store holds a good one, or is empty and could take a new one. A key found in the file is used
// from there and not copied to the preferred store. If the preferred store refuses a new key, the
// file gets it; if both refuse, the origin is unsaved.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeychainIdentityLoad,
    ::testing::Values(LoadCase{"PreferredHoldsKey", holds(seedBytes(1)), holds(seedBytes(2)), Origin::stored,
                               KeyFrom::preferredStore, false, false},
                      LoadCase{"NothingAnywhereCreatesInPreferred", empty(), empty(), Origin::created, KeyFrom::newKey,
                               true, false},
                      LoadCase{"PreferredEmptyFileHoldsKey", empty(), holds(seedBytes(2)), Origin::stored,
                               KeyFrom::fallbackStore, false, false},
                      LoadCase{"NoSecretServiceCreatesInFile", answers(Status::unavailable), empty(), Origin::created,
                               KeyFrom::newKey, false, true},
                      LoadCase{"NoSecretServiceFileHoldsKey", answers(Status::unavailable), holds(seedBytes(2)),
                               Origin::stored, KeyFrom::fallbackStore, false, false},
                      // A store that holds a key it cannot read now: never overwritten.
                      LoadCase{"PreferredReadFails", answers(Status::failed, seedBytes(1)), holds(seedBytes(2)),
                               Origin::temporary, KeyFrom::newKey, false, false},
                      LoadCase{"FileReadFailsWithoutSecretService", answers(Status::unavailable),
                               answers(Status::failed, seedBytes(2)), Origin::temporary, KeyFrom::newKey, false, false},
                      LoadCase{"FileReadFailsWithEmptySecretService", empty(), answers(Status::failed, seedBytes(2)),
                               Origin::temporary, KeyFrom::newKey, false, false},
                      LoadCase{"PreferredHoldsGarbage", answers(Status::invalid), empty(), Origin::created,
                               KeyFrom::newKey, true, false},
                      LoadCase{"PreferredHoldsWrongLength", holds(Bytes(31, 9)), empty(), Origin::created,
                               KeyFrom::newKey, true, false},
                      LoadCase{"FileHoldsGarbageWithoutSecretService", answers(Status::unavailable),
                               answers(Status::invalid), Origin::created, KeyFrom::newKey, false, true},
                      LoadCase{"PreferredRefusesTheNewKeySoTheFileKeepsIt", refusesWrites(), empty(), Origin::created,
                               KeyFrom::newKey, false, true},
                      LoadCase{"NoStoreTakesTheNewKey", refusesWrites(), refusesWrites(), Origin::unsaved,
                               KeyFrom::newKey, false, false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(KeychainIdentity, KeyCreatedInTheFileIsFoundAgainAtTheNextStart) {
  TempFolder temp;
  FakeSecretStore noService("no Secret Service");
  noService.setReadResult(Status::unavailable);
  // With writes refused too, the file is the one place where the new key can be kept.
  noService.setWriteStatus(Status::unavailable);
  SecretStoreFile file(temp / "Zelvo", "host-identity");

  const KeychainIdentity::Loaded first = KeychainIdentity::load(noService, file);
  ASSERT_EQ(first.origin, Origin::created);
  // The same public key coming back shows that the first load really kept its seed in the file
  // store.
  const KeychainIdentity::Loaded second = KeychainIdentity::load(noService, file);
  EXPECT_EQ(second.origin, Origin::stored);
  EXPECT_EQ(second.key.publicKey(), first.key.publicKey());
}

TEST(KeychainIdentity, PlantedSymlinkIsNeitherFollowedNorReplaced) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "Zelvo");
  // Access for the owner alone, so the folder's permissions give the store no reason to refuse and
  // the link is what is tested.
  std::filesystem::permissions(temp / "Zelvo", std::filesystem::perms(0700));
  // The link's target does not exist. If it exists after load, something was written through the
  // link.
  std::filesystem::create_symlink(temp / "victim", temp / "Zelvo" / "host-identity");
  FakeSecretStore noService("no Secret Service");
  noService.setReadResult(Status::unavailable);
  SecretStoreFile file(temp / "Zelvo", "host-identity");

  const KeychainIdentity::Loaded loaded = KeychainIdentity::load(noService, file);
  // temporary is the outcome of a failed read. Had the link counted as an empty store, load would
  // have gone on to save a new key there.
  EXPECT_EQ(loaded.origin, Origin::temporary);
  EXPECT_TRUE(std::filesystem::is_symlink(temp / "Zelvo" / "host-identity"));
  EXPECT_FALSE(std::filesystem::exists(temp / "victim"));
}

}  // namespace
}  // namespace zelvo
