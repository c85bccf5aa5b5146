#pragma once

#include <chrono>
#include <string>

#include "core/link/secret_store.h"

namespace zelvo {

// The secret as base64 text in an item of the desktop's Secret Service
// (GNOME Keyring, KWallet...) found by the attributes "service" and
// "account", reached over the session bus through libsecret.
//
// Every call waits a bounded time: a keyring that would show an unlock
// prompt, or a service that does not answer, is given up on after `timeout`
// (the call is then `failed`, not `unavailable`, since the item may well
// exist), and so is an item in a keyring that stays locked. No session bus
// or no service on it is `unavailable`. Each call runs a private GLib main
// context on the caller's thread.
class SecretStoreLibsecret final : public SecretStore {
public:
  struct Options {
    std::chrono::milliseconds timeout{10000};
  };

  SecretStoreLibsecret(std::string service, std::string account, Options options);
  SecretStoreLibsecret(std::string service, std::string account)
      : SecretStoreLibsecret(std::move(service), std::move(account), Options{}) {}

  ~SecretStoreLibsecret() override;

  std::string describe() const override;
  ReadResult read() override;
  Result write(std::span<const std::uint8_t> secret) override;
  Result remove() override;

private:
  struct Session;

  // One search of the item with libsecret's search flags; an item found only
  // locked is a failure.
  ReadResult search(Session& session, unsigned flags) const;

  std::string service_;
  std::string account_;
  Options options_;
};

}  // namespace zelvo
