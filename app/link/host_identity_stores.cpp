#include "app/link/host_identity_stores.h"

#include "core/link/data_folder.h"
#include "core/link/keychain_identity.h"

namespace zelvo {

HostIdentityStores::HostIdentityStores(std::string service, std::string account, std::filesystem::path dataFolder)
    : secretService_(std::move(service), account), file_(std::move(dataFolder), account) {}

HostIdentityStores::HostIdentityStores(std::string service, std::string account)
    : HostIdentityStores(std::move(service), std::move(account), zelvoDataFolder()) {}

Ed25519PrivateKey HostIdentityStores::loadOrCreate() { return KeychainIdentity::loadOrCreate(secretService_, file_); }

void HostIdentityStores::remove() { KeychainIdentity::remove(secretService_, file_); }

}  // namespace zelvo
