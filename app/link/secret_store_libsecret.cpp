#include "app/link/secret_store_libsecret.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/link/glib_ptr.h"
#include "core/link/crypto/wiped_text.h"
#include "core/protocol/base64.h"

namespace zelvo {
namespace {

const SecretSchema* itemSchema() {
  static const SecretSchema schema = {"org.zelvo.Dudazurer.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

using glib::ErrorPtr;
using CancellablePtr = glib::ObjectPtr<GCancellable>;
using AsyncResultPtr = glib::ObjectPtr<GAsyncResult>;
using ServicePtr = glib::ObjectPtr<SecretService>;
using ValuePtr = std::unique_ptr<SecretValue, CDeleter<secret_value_unref>>;
using AttributesPtr = glib::HashTablePtr;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// A run of asynchronous libsecret calls on a private main context of the
// calling thread, all within one time limit. When the limit passes, the timer
// cancels whatever call is running; GIO still completes a cancelled call
// through its callback, so every wait ends.
class BoundedCalls {
public:
  explicit BoundedCalls(std::chrono::milliseconds timeout)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_.get());
    timer_.reset(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(timer_.get(), &BoundedCalls::onTimeout, this, nullptr);
    g_source_attach(timer_.get(), context_.get());
  }
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;
  ~BoundedCalls() {
    timer_.reset();
    result_.reset();
    // Let what the calls left on the context run before it goes.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

  // Starts one call with (cancellable, callback, user data) and waits for it.
  GAsyncResult* run(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start) {
    result_.reset();
    start(cancellable_.get(), &BoundedCalls::onDone, this);
    while (!result_) {
      g_main_context_iteration(context_.get(), TRUE);
    }
    return result_.get();
  }

  bool timedOut() const { return timedOut_; }

private:
  static void onDone(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedCalls*>(self)->result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
  }
  static gboolean onTimeout(gpointer self) {
    auto* calls = static_cast<BoundedCalls*>(self);
    calls->timedOut_ = true;
    g_cancellable_cancel(calls->cancellable_.get());
    return G_SOURCE_REMOVE;
  }

  glib::MainContextPtr context_;
  CancellablePtr cancellable_;
  SourcePtr timer_;
  AsyncResultPtr result_;
  bool timedOut_ = false;
};

// No bus, or no Secret Service on it: another store may stand in. Anything
// else means the service is there and may hold the item.
bool meansUnavailable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  // Reaching the bus itself failed (no address, no socket, refused).
  return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED && error->code != G_IO_ERROR_TIMED_OUT;
}

SecretStore::Result failure(const BoundedCalls& calls, const GError* error, std::chrono::milliseconds timeout) {
  if (calls.timedOut()) {
    return {SecretStore::Status::failed,
            "the Secret Service gave no answer within " + std::to_string(timeout.count()) + " ms"};
  }
  return {meansUnavailable(error) ? SecretStore::Status::unavailable : SecretStore::Status::failed,
          std::string("the Secret Service: ") + error->message};
}

// Whether the session bus can be reached without GIO starting one: with no
// address and no bus socket in the runtime folder, GIO would spawn
// dbus-launch (where X is present) instead of failing.
bool haveSessionBus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    return false;
  }
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// Opens the service for one operation (a proxy on the shared session bus
// connection); the result's status says why when it cannot.
struct SecretStoreLibsecret::Session {
  BoundedCalls calls;
  ServicePtr service;
  AttributesPtr attributes;
  Result opened{Status::ok, {}};

  Session(const SecretStoreLibsecret& store, SecretServiceFlags flags) : calls(store.options_.timeout) {
    if (!haveSessionBus()) {
      opened = {Status::unavailable, "no session bus"};
      return;
    }
    // A service of our own rather than libsecret's shared one: that one
    // would keep the proxy it made on another call's private context.
    GAsyncResult* result = calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, flags, cancellable, done, data);
    });
    GError* raw = nullptr;
    service.reset(secret_service_open_finish(result, &raw));
    ErrorPtr error(raw);
    if (error || !service) {
      opened = error ? failure(calls, error.get(), store.options_.timeout)
                     : Result{Status::unavailable, "the Secret Service cannot be opened"};
      return;
    }
    attributes.reset(secret_attributes_build(itemSchema(), "service", store.service_.c_str(), "account",
                                             store.account_.c_str(), nullptr));
  }
};

SecretStoreLibsecret::SecretStoreLibsecret(std::string service, std::string account, Options options)
    : service_(std::move(service)), account_(std::move(account)), options_(std::move(options)) {}

SecretStoreLibsecret::~SecretStoreLibsecret() = default;

std::string SecretStoreLibsecret::describe() const { return "the Secret Service item " + service_ + "/" + account_; }

SecretStore::ReadResult SecretStoreLibsecret::read() {
  Session session(*this, SECRET_SERVICE_OPEN_SESSION);
  if (session.opened.status != Status::ok) {
    return {session.opened.status, {}, session.opened.detail};
  }
  // Locked items are searched too, so that an item in a keyring that stays
  // locked is reported as a failure rather than as missing.
  ReadResult found = search(
      session, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
  if (found.status != Status::notFound) {
    return found;
  }
  // Whatever a failed unlock (a prompt dismissed or never shown) leaves of
  // the answer, only a search that leaves the keyrings as they are may call
  // the item missing: taken for missing, it would be replaced.
  return search(session, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS));
}

SecretStore::ReadResult SecretStoreLibsecret::search(Session& session, unsigned flags) const {
  GAsyncResult* result = session.calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    // By service and account alone: GNOME Keyring matches no schema name
    // against the items of a keyring that it loaded from disk while locked.
    secret_service_search(session.service.get(), nullptr, session.attributes.get(),
                          static_cast<SecretSearchFlags>(flags), cancellable, done, data);
  });
  GError* raw = nullptr;
  ItemListPtr items(secret_service_search_finish(session.service.get(), result, &raw));
  ErrorPtr error(raw);
  if (error) {
    const Result failed = failure(session.calls, error.get(), options_.timeout);
    return {failed.status, {}, failed.detail};
  }
  if (!items) {
    return {Status::notFound, {}, describe() + " does not exist"};
  }
  for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    if (secret_item_get_locked(item)) {
      continue;
    }
    ValuePtr value(secret_item_get_secret(item));
    const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
    if (text == nullptr) {
      return {Status::invalid, {}, describe() + " does not hold text"};
    }
    std::optional<Bytes> decoded = base64Decode(text);
    if (!decoded) {
      return {Status::invalid, {}, describe() + " does not hold base64 text"};
    }
    return {Status::ok, std::move(*decoded), {}};
  }
  if (session.calls.timedOut()) {
    return {Status::failed,
            {},
            "the Secret Service gave no answer within " + std::to_string(options_.timeout.count()) + " ms"};
  }
  return {Status::failed, {}, describe() + " is in a locked keyring"};
}

SecretStore::Result SecretStoreLibsecret::write(std::span<const std::uint8_t> secret) {
  Session session(*this, SECRET_SERVICE_OPEN_SESSION);
  if (session.opened.status != Status::ok) {
    return session.opened;
  }
  WipedText text;
  text.text = base64Encode(secret);
  ValuePtr value(secret_value_new(text.text.c_str(), static_cast<gssize>(text.text.size()), "text/plain"));
  const std::string label = "Zelvo Dudazurer " + account_;
  GAsyncResult* result = session.calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_store(session.service.get(), itemSchema(), session.attributes.get(), SECRET_COLLECTION_DEFAULT,
                         label.c_str(), value.get(), cancellable, done, data);
  });
  GError* raw = nullptr;
  const gboolean stored = secret_service_store_finish(session.service.get(), result, &raw);
  ErrorPtr error(raw);
  if (error) {
    return failure(session.calls, error.get(), options_.timeout);
  }
  if (!stored) {
    return {Status::failed, describe() + " was not stored"};
  }
  return {Status::ok, {}};
}

SecretStore::Result SecretStoreLibsecret::remove() {
  Session session(*this, SECRET_SERVICE_NONE);
  if (session.opened.status != Status::ok) {
    return session.opened;
  }
  GAsyncResult* result = session.calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_clear(session.service.get(), itemSchema(), session.attributes.get(), cancellable, done, data);
  });
  GError* raw = nullptr;
  const gboolean removed = secret_service_clear_finish(session.service.get(), result, &raw);
  ErrorPtr error(raw);
  if (error) {
    return failure(session.calls, error.get(), options_.timeout);
  }
  return {removed ? Status::ok : Status::notFound, {}};
}

}  // namespace zelvo
