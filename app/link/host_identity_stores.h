#pragma once

#include "app/link/secret_store_libsecret.h"
#include "core/link/crypto/ed25519.h"
#include "core/link/secret_store_file.h"

#include <filesystem>
#include <string>

namespace zelvo {

// Where the host key is kept on Linux, in the order KeychainIdentity asks
// them: the Secret Service item found by `service` (the application id) and
// `account`, else the file named `account` in the application's data folder.
// Blocking calls on the caller's thread (at start-up).
class HostIdentityStores {
public:
  HostIdentityStores(std::string service, std::string account, std::filesystem::path dataFolder);
  // In the application's data folder.
  HostIdentityStores(std::string service, std::string account);

  // KeychainIdentity::loadOrCreate and remove over the two stores.
  Ed25519PrivateKey loadOrCreate();
  void remove();

  SecretStore& secretService() { return secretService_; }
  SecretStore& file() { return file_; }

private:
  SecretStoreLibsecret secretService_;
  SecretStoreFile file_;
};

}  // namespace zelvo
