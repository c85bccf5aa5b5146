// The host identity in the Linux stores, against the test script's GNOME
// Keyring on a private session bus.
#include "app/link/host_identity_stores.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zelvo {
namespace {

constexpr const char* kService = "org.zelvo.Dudazurer.Test";

class HostIdentityStoresTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run under scripts/with-services: the Secret Service is needed";
  }

  // Every test has an item of its own: ctest runs them side by side.
  static std::string account(const char* test) {
    return std::string("stores-") + test + "-" + std::to_string(::getpid());
  }

  TempFolder data;
};

TEST_F(HostIdentityStoresTest, KeyGoesToTheSecretServiceAndIsFoundAgain) {
  HostIdentityStores stores(kService, account("found"), data.path() / "Zelvo");
  const auto first = stores.loadOrCreate();
  EXPECT_EQ(stores.secretService().read().status, SecretStore::Status::ok);
  // The Secret Service answered, so nothing went to the file.
  EXPECT_EQ(stores.file().read().status, SecretStore::Status::notFound);

  HostIdentityStores again(kService, account("found"), data.path() / "Zelvo");
  EXPECT_EQ(again.loadOrCreate().publicKey(), first.publicKey());
  again.remove();
}

TEST_F(HostIdentityStoresTest, RemoveEmptiesBothStoresAndTheNextKeyIsNew) {
  HostIdentityStores stores(kService, account("removed"), data.path() / "Zelvo");
  const auto first = stores.loadOrCreate();
  stores.remove();
  EXPECT_EQ(stores.secretService().read().status, SecretStore::Status::notFound);
  EXPECT_EQ(stores.file().read().status, SecretStore::Status::notFound);
  EXPECT_NE(stores.loadOrCreate().publicKey(), first.publicKey());
  stores.remove();
}

}  // namespace
}  // namespace zelvo
