#pragma once

#include <string_view>

#include "core/link/crypto/ed25519.h"
#include "core/link/secret_store.h"

namespace zelvo {

// The host's long-term Ed25519 identity, kept as its 32-byte seed in the
// stores it is given: on Linux the desktop's Secret Service (service = the
// application id, account "host-identity"), and, where no Secret Service
// answers, a 0600 file in the application's 0700 data folder (app/link builds
// both). Stateless; called once at start-up, from any one thread (calls block
// for as long as the stores take).
class KeychainIdentity {
public:
  KeychainIdentity() = delete;

  // Where the key came from.
  enum class Origin {
    stored,     // read back from a store
    created,    // nothing was stored: a new key, now stored
    unsaved,    // a new key that could not be stored; the next start makes another
    temporary,  // a store holds a key that could not be read: a new key for this
                // run only, and the stored one is left untouched for the next start
  };

  struct Loaded {
    Ed25519PrivateKey key;
    Origin origin;
  };

  // Returns the host's signing key, creating and storing one when none is
  // stored: `preferred` (the Secret Service) first, `fallback` (the file)
  // when the first is unavailable or holds nothing. Never fails; see load()
  // and the log for what happened.
  static Ed25519PrivateKey loadOrCreate(SecretStore& preferred, SecretStore& fallback);

  // Removes the stored key from both stores; results are not checked.
  static void remove(SecretStore& preferred, SecretStore& fallback);

  // The same decision, telling where the key came from. A key is created
  // only when every reachable store says it holds none; a read failure never
  // leads to a write.
  static Loaded load(SecretStore& preferred, SecretStore& fallback);
};

std::string_view toString(KeychainIdentity::Origin origin);

}  // namespace zelvo
