/*
 * Turns one service instance into an address and port by running a single Avahi query on a thread
 * of its own. resolve() builds poll, client and resolver in that order and starts the thread last;
 * the answer then arrives in State::resolved, which passes it to State::finish. Setup failures
 * reach finish too, but on the caller's thread. cancel(), also run by the destructor, stops the
 * thread before it frees anything, so State needs no lock.
 */
#include "app/link/net/avahi_resolver.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <net/if.h>

#include <utility>

namespace zelvo {

struct AvahiResolver::State {
  std::string name;
  std::string type;
  std::string domain;
  Completion completion;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiServiceResolver* resolver = nullptr;

  void finish(std::optional<Result> result, std::string error) {
    // The exchange empties the completion before calling it, so a later event from the still open
    // resolver finds nothing to call.
    if (auto done = std::exchange(completion, nullptr)) {
      done(std::move(result), std::move(error));
    }
  }

  static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                       AvahiStringList*, AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<State*>(context);
    if (event != AVAHI_RESOLVER_FOUND || !address) {
      self->finish(std::nullopt, avahi_strerror(avahi_client_errno(self->client)));
      return;
    }
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    Result result{text, port};
    // A link-local IPv6 address (fe80::/10) can't be reached without its interface, so that is
    // appended: fe80::1 seen on eth0 becomes "fe80::1%eth0". The mask keeps the top two bits of
    // the second byte, so 0x80 to 0xbf match. If the interface has no name any more, the address
    // goes out without one.
    if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
        (address->data.ipv6.address[1] & 0xc0) == 0x80) {
      char interfaceName[IF_NAMESIZE] = {};
      if (if_indextoname(static_cast<unsigned>(interface), interfaceName)) {
        result.address += std::string("%") + interfaceName;
      }
    }
    self->finish(std::move(result), {});
  }
};

std::shared_ptr<AvahiResolver> AvahiResolver::resolve(std::string name, std::string type, std::string domain,
                                                      Completion completion) {
  auto state = std::make_unique<State>();
  state->name = std::move(name);
  state->type = std::move(type);
  state->domain = std::move(domain);
  state->completion = std::move(completion);
  auto* raw = state.get();
  // The object owns the State from here, so each early return below hands back a resolver whose
  // destructor frees whatever was made. `raw` stays valid, since only the pointer moved.
  std::shared_ptr<AvahiResolver> resolver(new AvahiResolver(std::move(state)));

  raw->poll = avahi_threaded_poll_new();
  if (!raw->poll) {
    raw->finish(std::nullopt, "no DNS-SD event loop");
    return resolver;
  }
  int error = 0;
  raw->client = avahi_client_new(avahi_threaded_poll_get(raw->poll), AvahiClientFlags(0), nullptr, nullptr, &error);
  if (!raw->client) {
    raw->finish(std::nullopt, std::string("DNS-SD unavailable: ") + avahi_strerror(error));
    return resolver;
  }
  raw->resolver =
      avahi_service_resolver_new(raw->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, raw->name.c_str(), raw->type.c_str(),
                                 raw->domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &State::resolved, raw);
  if (!raw->resolver) {
    raw->finish(std::nullopt, avahi_strerror(avahi_client_errno(raw->client)));
    return resolver;
  }
  // Started only once `client` and `resolver` are set, because the callback reads State from the
  // new thread.
  if (avahi_threaded_poll_start(raw->poll) < 0) {
    raw->finish(std::nullopt, "no DNS-SD event thread");
  }
  return resolver;
}

AvahiResolver::AvahiResolver(std::unique_ptr<State> state) : state_(std::move(state)) {}

AvahiResolver::~AvahiResolver() { cancel(); }

void AvahiResolver::cancel() {
  // Null when the poll was never made or an earlier cancel() freed it, which makes a repeated call
  // harmless.
  if (!state_->poll) {
    return;
  }
  // Waits for the thread to end, so no callback runs past this point; called from the completion,
  // it would wait for itself.
  avahi_threaded_poll_stop(state_->poll);
  state_->completion = nullptr;
  if (state_->resolver) {
    avahi_service_resolver_free(state_->resolver);
    state_->resolver = nullptr;
  }
  // Freed after its resolver and before the poll, as each uses the next.
  if (state_->client) {
    avahi_client_free(state_->client);
    state_->client = nullptr;
  }
  avahi_threaded_poll_free(state_->poll);
  state_->poll = nullptr;
}

}  // namespace zelvo
