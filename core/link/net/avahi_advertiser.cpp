/*
 * Keeps one DNS-SD service advertised through the Avahi daemon, across name collisions and daemon
 * restarts. start() creates the event loop and the client, after which Avahi's callbacks drive the
 * work: a running client leads to publish(), and the entry group reports back whether the name was
 * accepted. Other threads see the outcome through an atomic flag and a name behind a mutex. stop()
 * ends the event thread before it frees anything, and since the started mark stays set, a stopped
 * advertiser cannot be started again.
 */
#include "core/link/net/avahi_advertiser.h"

#include "core/protocol/diag.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <mutex>

namespace zelvo {

// The group belongs to the client and the client runs on the poll, so teardown must free the
// client first and the poll after it.
struct AvahiAdvertiser::State {
  std::string name;
  std::string type;
  std::uint16_t port = 0;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  bool started = false;
  bool stopped = false;
  bool announcedMissingDaemon = false;
  std::atomic<bool> established{false};
  mutable std::mutex nameLock;  // name is read from other threads

  // Everything below runs on the Avahi thread (or under its lock).
  void makeClient() {
    int error = 0;
    // AVAHI_CLIENT_NO_FAIL lets the client be created while no daemon runs; it then reports
    // CONNECTING and waits for one.
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &clientChanged,
                              this, &error);
    if (!client) {
      Diag::log(std::string("DNS-SD unavailable: ") + avahi_strerror(error));
    }
  }

  static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
    auto* self = static_cast<State*>(context);
    if (self->stopped) {
      return;
    }
    // The first call may come from inside avahi_client_new.
    self->client = client;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->announcedMissingDaemon = false;
        self->publish();
        break;
      // The daemon's host records are changing, so the service is withdrawn until RUNNING
      // publishes it again.
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        self->established = false;
        if (self->group) {
          avahi_entry_group_reset(self->group);
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        if (!self->announcedMissingDaemon) {
          self->announcedMissingDaemon = true;
          Diag::log("DNS-SD daemon not running; advertising once it starts");
        }
        break;
      case AVAHI_CLIENT_FAILURE:
        self->established = false;
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away: wait for it with a new client.
          Diag::log("DNS-SD daemon went away; waiting for it to return");
          // Cleared before makeClient(), whose callback may reach publish() at once and must not
          // find the freed group.
          self->group = nullptr;  // freed with the client
          avahi_client_free(client);
          self->client = nullptr;
          self->makeClient();
        } else {
          Diag::log(std::string("DNS-SD failed: ") + avahi_strerror(avahi_client_errno(client)));
        }
        break;
    }
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto* self = static_cast<State*>(context);
    if (self->stopped) {
      return;
    }
    // The first call may come from inside avahi_entry_group_new, before publish() has stored the
    // result.
    self->group = group;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->established = true;
        Diag::log("advertised DNS-SD service " + self->currentName());
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        // Avahi derives the next name, so "Desk" becomes "Desk #2" and then "Desk #3".
        char* alternative = avahi_alternative_service_name(self->currentName().c_str());
        {
          // The lock ends before the log line, because currentName() takes the same non-recursive
          // mutex.
          std::lock_guard lock(self->nameLock);
          self->name = alternative;
        }
        avahi_free(alternative);
        Diag::log("DNS-SD name taken; advertising as " + self->currentName());
        self->publish();
        break;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->established = false;
        Diag::log(std::string("DNS-SD advertisement failed: ") +
                  avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void publish() {
    if (!client) {
      return;
    }
    if (!group) {
      group = avahi_entry_group_new(client, &groupChanged, this);
      if (!group) {
        Diag::log(std::string("DNS-SD group failed: ") + avahi_strerror(avahi_client_errno(client)));
        return;
      }
    } else {
      // After a rename or a re-registration the group exists already; emptying it keeps the
      // service from being added twice.
      avahi_entry_group_reset(group);
    }
    auto serviceName = currentName();
    int error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              AvahiPublishFlags(0), serviceName.c_str(),
                                              type.c_str(), nullptr, nullptr, port, nullptr);
    // A clash known at once is returned here instead of reaching the callback, so the handler is
    // called directly; it picks a new name and calls publish() again.
    if (error == AVAHI_ERR_COLLISION) {
      groupChanged(group, AVAHI_ENTRY_GROUP_COLLISION, this);
      return;
    }
    // Success here only means the request was made; established is set later, when the group
    // reports ESTABLISHED.
    if (error < 0 || (error = avahi_entry_group_commit(group)) < 0) {
      Diag::log(std::string("DNS-SD advertisement failed: ") + avahi_strerror(error));
    }
  }

  std::string currentName() const {
    std::lock_guard lock(nameLock);
    return name;
  }
};

std::shared_ptr<AvahiAdvertiser> AvahiAdvertiser::create(std::string name, std::string type,
                                                         std::uint16_t port) {
  auto state = std::make_unique<State>();
  state->name = std::move(name);
  state->type = std::move(type);
  state->port = port;
  return std::shared_ptr<AvahiAdvertiser>(new AvahiAdvertiser(std::move(state)));
}

AvahiAdvertiser::AvahiAdvertiser(std::unique_ptr<State> state) : state_(std::move(state)) {}

AvahiAdvertiser::~AvahiAdvertiser() { stop(); }

void AvahiAdvertiser::start() {
  if (state_->started) {
    return;
  }
  // Set before anything can fail, so a second call does not retry a failed start.
  state_->started = true;
  state_->poll = avahi_threaded_poll_new();
  if (!state_->poll) {
    Diag::log("DNS-SD unavailable: no event loop");
    return;
  }
  avahi_threaded_poll_lock(state_->poll);
  state_->makeClient();
  avahi_threaded_poll_unlock(state_->poll);
  if (avahi_threaded_poll_start(state_->poll) < 0) {
    Diag::log("DNS-SD unavailable: no event thread");
  }
}

void AvahiAdvertiser::stop() {
  if (!state_->poll || state_->stopped) {
    return;
  }
  // Joins the event thread, so the fields below can be changed without the poll's lock. For the
  // same reason stop() must not be called from that thread.
  avahi_threaded_poll_stop(state_->poll);
  // Makes callbacks that fire while the client is being freed return at once.
  state_->stopped = true;
  if (state_->client) {
    avahi_client_free(state_->client);  // frees the group too
  }
  state_->client = nullptr;
  state_->group = nullptr;
  avahi_threaded_poll_free(state_->poll);
  state_->poll = nullptr;
  state_->established = false;
}

bool AvahiAdvertiser::isEstablished() const { return state_->established; }

std::string AvahiAdvertiser::currentName() const { return state_->currentName(); }

}  // namespace zelvo
