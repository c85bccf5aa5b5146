/*
 * Finds the host's signing key in two secret stores, or makes a new one. `load` decides from the
 * read status of each store: a usable seed is returned at once, a failed read gives a key for this
 * run with nothing written, and the other cases end in `create`. The preferred store is read
 * first, and its result decides whether the fallback is read at all. Each outcome carries its
 * origin, which `loadOrCreate` drops.
 */
#include "core/link/keychain_identity.h"

#include <optional>
#include <span>
#include <string>

#include "core/protocol/diag.h"

namespace zelvo {
namespace {

std::optional<Ed25519PrivateKey> keyFrom(const SecretStore::ReadResult& read) {
  // The length must be checked before the fixed-size span is built, since the span itself does not
  // check how many bytes lie behind the pointer.
  if (read.status != SecretStore::Status::ok || read.value.size() != Ed25519Seed::kSize) {
    return std::nullopt;
  }
  return Ed25519PrivateKey::fromSeed(std::span<const std::uint8_t, 32>(read.value.data(), 32));
}

// Stored keys hold only the seed; an entry of another length is not a key.
bool holdsInvalidKey(const SecretStore::ReadResult& read) {
  // Covers an entry the store itself calls invalid and one that reads well but has the wrong
  // length. A failed read is not included, so it never leads to a replacement.
  return read.status == SecretStore::Status::invalid ||
         (read.status == SecretStore::Status::ok && read.value.size() != Ed25519Seed::kSize);
}

bool store(SecretStore& into, const Ed25519Seed& seed, std::string& failure) {
  // Replace rather than add beside whatever is there.
  into.remove();
  const SecretStore::Result written = into.write(seed.span());
  if (written.status == SecretStore::Status::ok) {
    return true;
  }
  failure = into.describe() + ": " + written.detail;
  return false;
}

// A new key, stored in `first`, or in `second` (when given) if `first`
// refuses it, so that the next start finds it.
KeychainIdentity::Loaded create(SecretStore& first, SecretStore* second) {
  Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  const Ed25519Seed seed = key.seed();
  std::string failure;
  if (store(first, seed, failure)) {
    Diag::log("host identity created in " + first.describe());
    return {std::move(key), KeychainIdentity::Origin::created};
  }
  Diag::log("host identity could not be stored in " + failure);
  // Tried only after `first` refused, so the seed is written to one store at most. A second
  // refusal overwrites `failure`, and the next log line then names this store.
  if (second != nullptr && store(*second, seed, failure)) {
    Diag::log("host identity created in " + second->describe());
    return {std::move(key), KeychainIdentity::Origin::created};
  }
  if (second != nullptr) {
    Diag::log("host identity could not be stored in " + failure);
  }
  Diag::log("host identity is not stored; a new one is made at the next start");
  return {std::move(key), KeychainIdentity::Origin::unsaved};
}

KeychainIdentity::Loaded temporary(const SecretStore& store, const std::string& detail) {
  Diag::log("host identity in " + store.describe() + " could not be read (" + detail +
            "); it is left as it is and this run uses a temporary identity");
  return {Ed25519PrivateKey::generate(), KeychainIdentity::Origin::temporary};
}

}  // namespace

KeychainIdentity::Loaded KeychainIdentity::load(SecretStore& preferred, SecretStore& fallback) {
  using Status = SecretStore::Status;
  const SecretStore::ReadResult first = preferred.read();
  if (std::optional<Ed25519PrivateKey> key = keyFrom(first)) {
    return {std::move(*key), Origin::stored};
  }
  // The store may still hold the real key, so the fallback is not consulted and nothing is
  // written. Storing a new key here would change the identity that clients have pinned.
  if (first.status == Status::failed) {
    return temporary(preferred, first.detail);
  }
  if (holdsInvalidKey(first)) {
    Diag::log("host identity in " + preferred.describe() + " is not a valid key; replacing it");
    // No second store is passed: if the preferred one refuses the replacement, the key is unsaved.
    return create(preferred, nullptr);
  }

  // The preferred store is unreachable or empty: a key kept in the file
  // (from a run without a Secret Service) stays the identity.
  const SecretStore::ReadResult second = fallback.read();
  // The key is used from where it is and is not copied to the preferred store.
  if (std::optional<Ed25519PrivateKey> key = keyFrom(second)) {
    return {std::move(*key), Origin::stored};
  }
  if (second.status == Status::failed) {
    return temporary(fallback, second.detail);
  }
  // The preferred store answered and is empty, so it gets the new key. An invalid entry in the
  // fallback is touched only if the preferred store refuses.
  if (first.status == Status::notFound) {
    if (holdsInvalidKey(second)) {
      Diag::log("host identity in " + fallback.describe() + " is not a valid key; a new one goes to " +
                preferred.describe());
    }
    return create(preferred, &fallback);
  }
  if (first.status == Status::unavailable) {
    Diag::log("no Secret Service (" + first.detail + "); host identity kept in " + fallback.describe());
  }
  if (holdsInvalidKey(second)) {
    Diag::log("host identity in " + fallback.describe() + " is not a valid key; replacing it");
  }
  return create(fallback, nullptr);
}

Ed25519PrivateKey KeychainIdentity::loadOrCreate(SecretStore& preferred, SecretStore& fallback) {
  return load(preferred, fallback).key;
}

// Both must be cleared, because `load` turns to the fallback when the preferred store is empty and
// would bring the old key back.
void KeychainIdentity::remove(SecretStore& preferred, SecretStore& fallback) {
  preferred.remove();
  fallback.remove();
}

std::string_view toString(KeychainIdentity::Origin origin) {
  switch (origin) {
    case KeychainIdentity::Origin::stored:
      return "stored";
    case KeychainIdentity::Origin::created:
      return "created";
    case KeychainIdentity::Origin::unsaved:
      return "unsaved";
    case KeychainIdentity::Origin::temporary:
      return "temporary";
  }
  return "temporary";
}

}  // namespace zelvo
