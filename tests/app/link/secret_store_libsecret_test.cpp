#include "app/link/secret_store_libsecret.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "app/link/glib_ptr.h"
#include "core/link/keychain_identity.h"
#include "core/link/secret_store_file.h"
#include "core/protocol/base64.h"
#include "tests/support/temp_folder.h"

// These tests run against a real Secret Service: the GNOME Keyring that the
// test script starts, unlocked, on a private session bus.

namespace zelvo {
namespace {

using Status = SecretStore::Status;
using namespace std::chrono_literals;

constexpr const char* kService = "org.zelvo.Dudazurer.Test";

bool haveSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && address[0] != '\0';
}

// Under the test script the bus is a given; by hand it may be missing.
#define REQUIRE_SESSION_BUS()                                                                \
  do {                                                                                       \
    if (!haveSessionBus()) {                                                                 \
      if (std::getenv("ZELVO_TEST_RUNTIME") != nullptr) {                                    \
        FAIL() << "DBUS_SESSION_BUS_ADDRESS is not set: the test session bus did not start"; \
      }                                                                                      \
      GTEST_SKIP() << "no session bus with a Secret Service (run under scripts/test)";       \
    }                                                                                        \
  } while (false)

// libsecret looks the service up under this name when it is set.
class ServiceBusName {
public:
  explicit ServiceBusName(const std::string& name) { ::setenv("SECRET_SERVICE_BUS_NAME", name.c_str(), 1); }
  ServiceBusName(const ServiceBusName&) = delete;
  ServiceBusName& operator=(const ServiceBusName&) = delete;
  ~ServiceBusName() { ::unsetenv("SECRET_SERVICE_BUS_NAME"); }
};

// Sets (or, given nothing, unsets) an environment variable for a scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every test has an item of its own: ctest runs them side by side.
std::string accountFor(const char* test) { return std::string(test) + "-" + std::to_string(::getpid()); }

Bytes seedBytes(std::uint8_t fill) {
  Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) {
    seed[i] = static_cast<std::uint8_t>(fill + 3 * i);
  }
  return seed;
}

Ed25519PublicKey publicKeyOf(const Bytes& seed) {
  return Ed25519PrivateKey::fromSeed(std::span<const std::uint8_t, 32>(seed.data(), 32)).publicKey();
}

using glib::ErrorPtr;
using glib::VariantPtr;
using ConnectionPtr = glib::ObjectPtr<GDBusConnection>;

ConnectionPtr sessionBus() {
  GError* raw = nullptr;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  EXPECT_FALSE(error) << error->message;
  return bus;
}

VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* arguments) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  ErrorPtr error(raw);
  EXPECT_FALSE(error) << method << ": " << (error ? error->message : "");
  return reply;
}

// A keyring collection of its own, with a known password, that the test can
// lock and unlock without a prompt (through GNOME Keyring's own interface).
class TestCollection {
public:
  TestCollection(GDBusConnection* bus, const std::string& label) : bus_(bus) {
    VariantPtr session = call(bus_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                              g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!session) {
      return;
    }
    const gchar* sessionPath = nullptr;
    VariantPtr ignored;
    {
      GVariant* output = nullptr;
      g_variant_get(session.get(), "(v&o)", &output, &sessionPath);
      ignored.reset(output);
    }
    session_ = sessionPath;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(label.c_str()));
    VariantPtr created = call(bus_, "/org/freedesktop/secrets", kInternal, "CreateWithMasterPassword",
                              g_variant_new("(a{sv}@(oayays))", &properties, password()));
    if (created) {
      const gchar* path = nullptr;
      g_variant_get(created.get(), "(&o)", &path);
      path_ = path;
    }
  }
  TestCollection(const TestCollection&) = delete;
  TestCollection& operator=(const TestCollection&) = delete;
  ~TestCollection() {
    if (!path_.empty()) {
      unlock();
      call(bus_, path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr);
    }
  }

  const std::string& path() const { return path_; }

  void lock() {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", path_.c_str());
    call(bus_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &objects));
  }
  void unlock() {
    call(bus_, "/org/freedesktop/secrets", kInternal, "UnlockWithMasterPassword",
         g_variant_new("(o@(oayays))", path_.c_str(), password()));
  }

private:
  static constexpr const char* kInternal = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

  GVariant* password() const {
    static constexpr char kPassword[] = "collection password";
    return g_variant_new("(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1),
                         "text/plain");
  }

  GDBusConnection* bus_;
  std::string session_;
  std::string path_;
};

// The item as SecretStoreLibsecret writes it, placed in another collection.
void storeItemIn(const std::string& collection, const std::string& account, const Bytes& seed) {
  static const SecretSchema schema = {"org.zelvo.Dudazurer.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  const std::string text = base64Encode(seed);
  GError* raw = nullptr;
  secret_password_store_sync(&schema, collection.c_str(), "test item", text.c_str(), nullptr, &raw, "service", kService,
                             "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  ASSERT_FALSE(error) << error->message;
}

TEST(SecretStoreLibsecret, StoresReadsReplacesAndRemovesAnItem) {
  REQUIRE_SESSION_BUS();
  SecretStoreLibsecret store(kService, accountFor("roundtrip"));
  SecretStore::ReadResult read = store.read();
  ASSERT_EQ(read.status, Status::notFound) << read.detail;

  ASSERT_EQ(store.write(seedBytes(1)).status, Status::ok);
  read = store.read();
  ASSERT_EQ(read.status, Status::ok) << read.detail;
  EXPECT_EQ(read.value, seedBytes(1));

  ASSERT_EQ(store.write(seedBytes(50)).status, Status::ok);
  EXPECT_EQ(store.read().value, seedBytes(50));

  // Another account's item is another secret.
  SecretStoreLibsecret other(kService, accountFor("roundtrip-other"));
  EXPECT_EQ(other.read().status, Status::notFound);

  EXPECT_EQ(store.remove().status, Status::ok);
  EXPECT_EQ(store.read().status, Status::notFound);
  EXPECT_EQ(store.remove().status, Status::notFound);
}

TEST(SecretStoreLibsecret, IdentityIsCreatedOnceAndFoundAgain) {
  REQUIRE_SESSION_BUS();
  TempFolder temp;
  SecretStoreLibsecret keyring(kService, accountFor("identity"));
  SecretStoreFile file(temp / "Zelvo", "host-identity");

  const KeychainIdentity::Loaded first = KeychainIdentity::load(keyring, file);
  ASSERT_EQ(first.origin, KeychainIdentity::Origin::created);
  const KeychainIdentity::Loaded again = KeychainIdentity::load(keyring, file);
  EXPECT_EQ(again.origin, KeychainIdentity::Origin::stored);
  EXPECT_EQ(again.key.publicKey(), first.key.publicKey());
  // The keyring answered, so nothing went to the file.
  EXPECT_FALSE(std::filesystem::exists(temp / "Zelvo" / "host-identity"));
  keyring.remove();
}

TEST(SecretStoreLibsecret, ItemInALockedKeyringIsAFailureAndIsNotReplaced) {
  REQUIRE_SESSION_BUS();
  ConnectionPtr bus = sessionBus();
  ASSERT_TRUE(bus);
  const std::string account = accountFor("locked");
  TestCollection collection(bus.get(), "zelvo locked " + account);
  ASSERT_FALSE(collection.path().empty());
  storeItemIn(collection.path(), account, seedBytes(9));
  collection.lock();

  // Unlocking would need a prompt, and there is no one to answer it.
  SecretStoreLibsecret keyring(kService, account);
  const SecretStore::ReadResult read = keyring.read();
  EXPECT_EQ(read.status, Status::failed) << read.detail;
  EXPECT_TRUE(read.value.empty());

  TempFolder temp;
  SecretStoreFile file(temp / "Zelvo", "host-identity");
  const KeychainIdentity::Loaded loaded = KeychainIdentity::load(keyring, file);
  EXPECT_EQ(loaded.origin, KeychainIdentity::Origin::temporary);
  EXPECT_FALSE(std::filesystem::exists(temp / "Zelvo"));

  // Once unlocked, the original key is still there.
  collection.unlock();
  const SecretStore::ReadResult after = keyring.read();
  ASSERT_EQ(after.status, Status::ok) << after.detail;
  EXPECT_EQ(after.value, seedBytes(9));
}

// How many items the service finds for the account, locked or not; asked
// as libsecret asks by default, naming the schema, or without it.
enum class Asked { bySchema, byAttributesAlone };

std::size_t itemsFor(GDBusConnection* bus, const std::string& account, Asked asked = Asked::byAttributesAlone) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", kService);
  g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
  if (asked == Asked::bySchema) {
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "org.zelvo.Dudazurer.Secret");
  }
  VariantPtr found = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                          g_variant_new("(a{ss})", &attributes));
  if (!found) {
    return 0;
  }
  VariantPtr unlocked(g_variant_get_child_value(found.get(), 0));
  VariantPtr locked(g_variant_get_child_value(found.get(), 1));
  return g_variant_n_children(unlocked.get()) + g_variant_n_children(locked.get());
}

// Another writer replaces the file of a locked keyring (a copy of it): the
// keyring loads it again, still locked, and from then on answers no search
// that names the item's schema. It tells nobody when it has done so; the
// wait asks until it answers that way.
::testing::AssertionResult keyringLoadedAgainWhileLocked(GDBusConnection* bus, const std::string& label,
                                                         const std::string& account) {
  const char* keyrings = std::getenv("ZELVO_TEST_KEYRINGS");
  std::string name = label;  // the keyring names its file after the label
  std::replace(name.begin(), name.end(), ' ', '_');
  const std::filesystem::path file = std::filesystem::path(keyrings) / (name + ".keyring");
  if (!std::filesystem::exists(file)) {
    return ::testing::AssertionFailure() << file << " does not exist";
  }
  const auto replace = [&](std::chrono::seconds later) {
    const std::filesystem::path copy = file.string() + ".new";
    std::filesystem::copy_file(file, copy);
    // Written later: the keyring tells a file's versions apart by the second.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(file) + later);
    std::filesystem::rename(copy, file);
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int tries = 0; itemsFor(bus, account, Asked::bySchema) != 0; ++tries) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "the keyring did not load " << file << " again";
    }
    if (tries % 10 == 0) {
      replace(2s);
    }
    std::this_thread::sleep_for(10ms);
  }
  if (itemsFor(bus, account) != 1) {
    return ::testing::AssertionFailure() << "the item is gone from " << file;
  }
  return ::testing::AssertionSuccess();
}

// The service's answer to the next item search on this process's session
// bus connection (the one libsecret uses too) is made an empty one, as a
// search that tries to unlock has been seen to come back with the item
// sitting in a locked keyring. Everything else passes as the service sent it.
class NextSearchFindsNothing {
public:
  explicit NextSearchFindsNothing(GDBusConnection* bus) : bus_(bus) {
    state().search = 0;
    state().emptied = false;
    id_ = g_dbus_connection_add_filter(bus_, &NextSearchFindsNothing::filter, nullptr, nullptr);
  }
  NextSearchFindsNothing(const NextSearchFindsNothing&) = delete;
  NextSearchFindsNothing& operator=(const NextSearchFindsNothing&) = delete;
  ~NextSearchFindsNothing() { g_dbus_connection_remove_filter(bus_, id_); }

  bool emptied() const { return state().emptied.load(); }

private:
  // The filter runs on GDBus's worker thread and may run once more after its
  // removal: what it keeps lives for the whole run, in atomics alone.
  struct State {
    std::atomic<guint32> search{0};  // the serial of the search whose answer goes
    std::atomic<bool> emptied{false};
  };
  static State& state() {
    static State shared;
    return shared;
  }

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    State& shared = state();
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (!incoming) {
      if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
          g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Secret.Service") == 0 &&
          g_strcmp0(g_dbus_message_get_member(message), "SearchItems") == 0) {
        guint32 none = 0;
        shared.search.compare_exchange_strong(none, g_dbus_message_get_serial(message));
      }
      return message;
    }
    const guint32 search = shared.search.load();
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN || search == 0 || shared.emptied.load() ||
        g_dbus_message_get_reply_serial(message) != search) {
      return message;
    }
    GDBusMessage* answer = g_dbus_message_copy(message, nullptr);
    if (answer == nullptr) {
      return message;
    }
    g_dbus_message_set_body(answer,
                            g_variant_new("(@ao@ao)", g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0)));
    g_object_unref(message);
    shared.emptied = true;
    return answer;
  }

  GDBusConnection* bus_;
  guint id_ = 0;
};

// A search misses the item although it is there: a second look without
// unlocking tells a locked item (a failure, replacing nothing) from a missing
// one, and the item in a keyring that was loaded again while locked is found
// at all.
enum class Miss {
  keyringLoadedAgainWhileLocked,  // its file changed on disk while it was locked
  unlockingSearchAnswersNothing,
};

struct HiddenItemCase {
  const char* name;
  Miss miss;
  bool keyringLocked;
};

class SecretStoreLibsecretHiddenItem : public ::testing::TestWithParam<HiddenItemCase> {};

TEST_P(SecretStoreLibsecretHiddenItem, IsStillFoundAndNeverReplaced) {
  REQUIRE_SESSION_BUS();
  const HiddenItemCase& c = GetParam();
  if (c.miss == Miss::keyringLoadedAgainWhileLocked && std::getenv("ZELVO_TEST_KEYRINGS") == nullptr) {
    if (std::getenv("ZELVO_TEST_RUNTIME") != nullptr) {
      FAIL() << "ZELVO_TEST_KEYRINGS is not set: the test keyring did not say where its files are";
    }
    GTEST_SKIP() << "the keyring's files are not known (run under scripts/test)";
  }
  ConnectionPtr bus = sessionBus();
  ASSERT_TRUE(bus);
  const std::string account = accountFor(c.name);
  // A keyring file of a new name each time: the keyring remembers what it saw
  // of a file by its name.
  static int runs = 0;
  const std::string label = "zelvo hidden " + account + " " + std::to_string(++runs);
  TestCollection collection(bus.get(), label);
  ASSERT_FALSE(collection.path().empty());
  storeItemIn(collection.path(), account, seedBytes(21));
  if (c.keyringLocked) {
    collection.lock();
  }
  if (c.miss == Miss::keyringLoadedAgainWhileLocked) {
    ASSERT_TRUE(keyringLoadedAgainWhileLocked(bus.get(), label, account));
  }
  // The reply to the store's first search, where that is how it misses.
  const auto hide = [&](std::optional<NextSearchFindsNothing>& emptied) {
    if (c.miss == Miss::unlockingSearchAnswersNothing) {
      emptied.emplace(bus.get());
    }
  };
  SecretStoreLibsecret keyring(kService, account);

  {
    std::optional<NextSearchFindsNothing> emptied;
    hide(emptied);
    const SecretStore::ReadResult read = keyring.read();
    ASSERT_TRUE(!emptied || emptied->emptied());
    if (c.keyringLocked) {
      EXPECT_EQ(read.status, Status::failed) << toString(read.status) << ": " << read.detail;
      EXPECT_TRUE(read.value.empty());
    } else {
      ASSERT_EQ(read.status, Status::ok) << toString(read.status) << ": " << read.detail;
      EXPECT_EQ(read.value, seedBytes(21));
    }
  }

  TempFolder temp;
  SecretStoreFile file(temp / "Zelvo", "host-identity");
  {
    std::optional<NextSearchFindsNothing> emptied;
    hide(emptied);
    const KeychainIdentity::Loaded loaded = KeychainIdentity::load(keyring, file);
    ASSERT_TRUE(!emptied || emptied->emptied());
    if (c.keyringLocked) {
      EXPECT_EQ(loaded.origin, KeychainIdentity::Origin::temporary) << toString(loaded.origin);
      EXPECT_NE(loaded.key.publicKey(), publicKeyOf(seedBytes(21)));
    } else {
      EXPECT_EQ(loaded.origin, KeychainIdentity::Origin::stored) << toString(loaded.origin);
      EXPECT_EQ(loaded.key.publicKey(), publicKeyOf(seedBytes(21)));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(temp / "Zelvo"));
  // No second key beside the one the keyring holds.
  EXPECT_EQ(itemsFor(bus.get(), account), 1u);

  collection.unlock();
  const SecretStore::ReadResult after = keyring.read();
  EXPECT_EQ(after.status, Status::ok) << toString(after.status) << ": " << after.detail;
  EXPECT_EQ(after.value, seedBytes(21));
  if (itemsFor(bus.get(), account) > 1) {
    keyring.remove();  // what a replacement left in the default keyring
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretStoreLibsecretHiddenItem,
    ::testing::Values(HiddenItemCase{"LockedKeyringLoadedAgain", Miss::keyringLoadedAgainWhileLocked, true},
                      HiddenItemCase{"UnlockingSearchEmptiedItemLocked", Miss::unlockingSearchAnswersNothing, true},
                      HiddenItemCase{"UnlockingSearchEmptiedItemOpen", Miss::unlockingSearchAnswersNothing, false}),
    [](const ::testing::TestParamInfo<HiddenItemCase>& info) { return info.param.name; });

TEST(SecretStoreLibsecret, NoServiceOnTheBusIsUnavailableAndTheFileStandsIn) {
  REQUIRE_SESSION_BUS();
  const ServiceBusName nobodyHere("org.zelvo.Test.NobodyHere");
  SecretStoreLibsecret nobody(kService, accountFor("nobody"));
  EXPECT_EQ(nobody.read().status, Status::unavailable);
  EXPECT_EQ(nobody.write(seedBytes(1)).status, Status::unavailable);

  TempFolder temp;
  SecretStoreFile file(temp / "Zelvo", "host-identity");
  const KeychainIdentity::Loaded loaded = KeychainIdentity::load(nobody, file);
  EXPECT_EQ(loaded.origin, KeychainIdentity::Origin::created);
  const SecretStore::ReadResult inFile = file.read();
  ASSERT_EQ(inFile.status, Status::ok);
  const Ed25519Seed seed = loaded.key.seed();
  EXPECT_EQ(inFile.value, Bytes(seed.data(), seed.data() + seed.size()));
}

TEST(SecretStoreLibsecret, WithoutASessionBusNothingIsStartedAndTheStoreIsUnavailable) {
  TempFolder runtime;
  const ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
  const ScopedEnv emptyRuntime("XDG_RUNTIME_DIR", runtime.path().c_str());
  SecretStoreLibsecret store(kService, accountFor("nobus"));
  const SecretStore::ReadResult read = store.read();
  EXPECT_EQ(read.status, Status::unavailable) << read.detail;
  EXPECT_EQ(store.write(seedBytes(1)).status, Status::unavailable);
  EXPECT_EQ(store.remove().status, Status::unavailable);
}

// A service that takes every call and never answers, as a keyring waiting on
// a prompt that nobody sees would.
GDBusMessage* dropIncomingCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST(SecretStoreLibsecret, ServiceThatNeverAnswersIsGivenUpOnWithoutTouchingTheFile) {
  REQUIRE_SESSION_BUS();
  GError* raw = nullptr;
  ConnectionPtr silent(g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  ErrorPtr error(raw);
  ASSERT_FALSE(error) << error->message;
  g_dbus_connection_add_filter(silent.get(), dropIncomingCalls, nullptr, nullptr);
  const std::string name = "org.zelvo.Test.Silent.P" + std::to_string(::getpid());
  VariantPtr owned(g_dbus_connection_call_sync(
      silent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  error.reset(raw);
  ASSERT_FALSE(error) << error->message;

  const ServiceBusName silentService(name);
  SecretStoreLibsecret store(kService, accountFor("silent"), {.timeout = 300ms});
  const SecretStore::ReadResult read = store.read();
  EXPECT_EQ(read.status, Status::failed) << read.detail;

  TempFolder temp;
  SecretStoreFile file(temp / "Zelvo", "host-identity");
  const KeychainIdentity::Loaded loaded = KeychainIdentity::load(store, file);
  EXPECT_EQ(loaded.origin, KeychainIdentity::Origin::temporary);
  EXPECT_FALSE(std::filesystem::exists(temp / "Zelvo"));
  g_dbus_connection_close_sync(silent.get(), nullptr, nullptr);
}

}  // namespace
}  // namespace zelvo
