#include "app/link/net/avahi_advertiser.h"

#include "core/protocol/diag.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zelvo {
namespace {

// The daemon refuses names longer than a DNS label. Cut between user-perceived
// characters where possible, else between code points.
std::string fitServiceName(std::string name) {
  constexpr std::size_t limit = AVAHI_LABEL_MAX - 1;
  if (name.size() <= limit) {
    return name;
  }
  // The last code point start at or before the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
    --end;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> text(
      utext_openUTF8(nullptr, name.data(), static_cast<int64_t>(name.size()), &status), &utext_close);
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status) && clusters) {
    clusters->setText(text.get(), status);
    // UTF-8 text: break positions are byte offsets.
    const auto at = static_cast<int32_t>(end);
    if (U_SUCCESS(status) && !clusters->isBoundary(at)) {
      const int32_t before = clusters->preceding(at);
      // A single character longer than a label is cut between code points.
      if (before != icu::BreakIterator::DONE && before > 0) {
        end = static_cast<std::size_t>(before);
      }
    }
  }
  name.resize(end);
  return name;
}

}  // namespace

struct AvahiAdvertiser::State {
  std::string name;
  std::string type;
  std::uint16_t port = 0;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  AvahiTimeout* retry = nullptr;
  std::chrono::milliseconds firstRetryDelay{0};
  std::chrono::milliseconds retryDelay{0};
  bool started = false;
  bool stopped = false;
  bool reportedOutage = false;  // one log line per outage, not per attempt
  std::atomic<bool> established{false};
  mutable std::mutex nameLock;  // name is read from other threads

  // Everything below runs on the Avahi thread (or under its lock).
  void makeClient() {
    int error = 0;
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &clientChanged, this, &error);
    if (!client) {
      reportOutage(std::string("DNS-SD unavailable: ") + avahi_strerror(error));
      retryLater();
    }
  }

  // Waits longer after each failed attempt, up to a cap.
  void retryLater() {
    retryAfter(retryDelay);
    retryDelay = std::min(retryDelay * 2, firstRetryDelay * 16);
  }

  void reportOutage(const std::string& message) {
    if (!reportedOutage) {
      reportedOutage = true;
      Diag::log(message);
    }
  }

  void retryAfter(std::chrono::milliseconds delay) {
    const AvahiPoll* api = avahi_threaded_poll_get(poll);
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
    if (retry) {
      api->timeout_update(retry, &when);
    } else {
      retry = api->timeout_new(api, &when, &retryNow, this);
    }
  }

  // A failed client is freed here rather than inside its own callback.
  static void retryNow(AvahiTimeout*, void* context) {
    auto* self = static_cast<State*>(context);
    if (self->stopped) {
      return;
    }
    if (self->client) {
      avahi_client_free(self->client);  // frees the group too
      self->client = nullptr;
      self->group = nullptr;
    }
    self->makeClient();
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
        self->reportedOutage = false;
        self->retryDelay = self->firstRetryDelay;
        self->publish();
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        self->established = false;
        if (self->group) {
          avahi_entry_group_reset(self->group);
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        self->reportOutage("DNS-SD daemon not running; advertising once it starts");
        break;
      case AVAHI_CLIENT_FAILURE: {
        self->established = false;
        const int error = avahi_client_errno(client);
        if (error == AVAHI_ERR_DISCONNECTED) {
          // The daemon or the bus went away: wait for them with a new client.
          self->reportOutage("DNS-SD daemon went away; waiting for it to return");
          self->retryAfter(std::chrono::milliseconds(0));
        } else {
          self->reportOutage(std::string("DNS-SD failed: ") + avahi_strerror(error));
          self->retryLater();
        }
        break;
      }
    }
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto* self = static_cast<State*>(context);
    if (self->stopped) {
      return;
    }
    self->group = group;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->established = true;
        Diag::log("advertised DNS-SD service " + self->currentName());
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        char* alternative = avahi_alternative_service_name(self->currentName().c_str());
        {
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
      avahi_entry_group_reset(group);
    }
    auto serviceName = currentName();
    int error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                              serviceName.c_str(), type.c_str(), nullptr, nullptr, port, nullptr);
    if (error == AVAHI_ERR_COLLISION) {
      groupChanged(group, AVAHI_ENTRY_GROUP_COLLISION, this);
      return;
    }
    if (error < 0 || (error = avahi_entry_group_commit(group)) < 0) {
      Diag::log(std::string("DNS-SD advertisement failed: ") + avahi_strerror(error));
    }
  }

  std::string currentName() const {
    std::lock_guard lock(nameLock);
    return name;
  }
};

std::shared_ptr<AvahiAdvertiser> AvahiAdvertiser::create(std::string name, std::string type, std::uint16_t port,
                                                         std::chrono::milliseconds retryDelay) {
  auto state = std::make_unique<State>();
  state->name = fitServiceName(std::move(name));
  state->firstRetryDelay = std::max(retryDelay, std::chrono::milliseconds(1));
  state->retryDelay = state->firstRetryDelay;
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
  avahi_threaded_poll_stop(state_->poll);
  state_->stopped = true;
  if (state_->retry) {
    avahi_threaded_poll_get(state_->poll)->timeout_free(state_->retry);
    state_->retry = nullptr;
  }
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
