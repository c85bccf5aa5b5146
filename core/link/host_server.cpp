/*
 * Takes in connections from the TCP listener and the relay agents through one path, accept(),
 * which gives each a HostLink with its callbacks and admission slots. A link asks authorize() for
 * its verdict: a known key is looked up in the trust store, a pairing waits for a decision by the
 * user, the timer or a withdrawal. An admitted link becomes the one active session in activate(),
 * which replaces the session before it. linkEnding() and linkClosed() then see that the owner
 * hears of a session's end once. This state is touched on the serial queue; the active link, port
 * and host name are also read elsewhere, under lock_.
 */
#include "core/link/host_server.h"

#include "core/link/device_name.h"
#include "core/link/fingerprint.h"
#include "core/link/net/tcp_connection.h"
#include "core/link/net/tcp_listener.h"
#include "core/protocol/diag.h"
#include "core/protocol/zelvo_protocol.h"

#include <system_error>
#include <utility>

namespace zelvo {

std::shared_ptr<HostServer> HostServer::create(Ed25519PrivateKey identity, std::string hostName,
                                               std::shared_ptr<TrustStore> trust,
                                               std::shared_ptr<InvitationRegistry> invitations,
                                               std::shared_ptr<SerialQueue> queue, LinkSettings settings) {
  // The constructor is private, so make_shared cannot reach it. A shared owner is needed from the
  // start, because the callbacks are built on weak_from_this().
  return std::shared_ptr<HostServer>(new HostServer(std::move(identity), std::move(hostName), std::move(trust),
                                                    std::move(invitations), std::move(queue), std::move(settings)));
}

// Members are initialised in the order the header declares them: fingerprint_ reads the identity_
// member, not the parameter already moved from, and handshaking_ reads settings_. Moving either
// declaration below its reader would break this.
HostServer::HostServer(Ed25519PrivateKey identity, std::string hostName, std::shared_ptr<TrustStore> trust,
                       std::shared_ptr<InvitationRegistry> invitations, std::shared_ptr<SerialQueue> queue,
                       LinkSettings settings)
    : queue_(std::move(queue)),
      identity_(std::move(identity)),
      trust_(std::move(trust)),
      invitations_(std::move(invitations)),
      fingerprint_(Fingerprint::of(identity_.publicKey())),
      settings_(std::move(settings)),
      handshaking_(settings_.maxUnauthenticatedConnections),
      hostName_(std::move(hostName)) {}

HostServer::~HostServer() = default;

std::shared_ptr<HostLink> HostServer::activeLink() const {
  // Returns a copy made under the lock, so the caller's link stays alive even if another becomes
  // active right after.
  std::lock_guard lock(lock_);
  return activeLink_;
}

void HostServer::setActiveLink(std::shared_ptr<HostLink> link) {
  std::lock_guard lock(lock_);
  activeLink_ = std::move(link);
}

std::optional<std::uint16_t> HostServer::port() const {
  std::lock_guard lock(lock_);
  return port_;
}

std::string HostServer::hostName() const {
  std::lock_guard lock(lock_);
  return hostName_;
}

void HostServer::start(std::uint16_t port, bool advertise) {
  // A listener of an earlier start gives its port up first, so that the new
  // one can have the same port and only one listener is ever running.
  if (queue_->isCurrent()) {
    // Called directly here: a sync() from the queue onto itself would wait for work that cannot
    // run until this call returns.
    releaseListener();
  } else {
    queue_->sync([this] { releaseListener(); });
  }
  std::shared_ptr<TcpListener> listener;
  try {
    // If port 5000 is taken, say, the second attempt asks for port 0 and the system might give
    // 49731. An error from that attempt leaves start(), with the earlier listener already released
    // and port() empty.
    listener = TcpListener::create(queue_->executor(), port, settings_.listenAddress);
  } catch (const std::system_error&) {
    // The first error is dropped; the system picks a port instead.
    listener = TcpListener::create(queue_->executor(), 0, settings_.listenAddress);
  }
  {
    // Bound already: what is offered before the listener reports ready (an
    // invitation's routes) carries the port it really got.
    std::lock_guard lock(lock_);
    port_ = listener->port();
  }
  std::shared_ptr<ServiceDiscovery::Advertisement> advertiser;
  // The advertisement carries the port that was really bound, not the one asked for; after the
  // fallback the two differ.
  if (advertise && settings_.discovery) {
    advertiser = settings_.discovery->advertise(hostName(), std::string(ZelvoProtocol::bonjourType), listener->port());
  } else if (advertise) {
    Diag::log("no DNS-SD on this system; the listener is not advertised");
  }
  // The state handler is stored in the listener itself, so a strong pointer in it would keep the
  // listener alive for good.
  std::weak_ptr<TcpListener> weakListener = listener;
  listener->onConnection = [weak = weak_from_this()](boost::asio::ip::tcp::socket socket) {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    auto options = tcpParameters(self->settings_, self->settings_.timings.listenerKeepAliveIdle);
    self->accept(TcpConnection::accepted(std::move(socket), options), false, {});
  };
  listener->onState = [weak = weak_from_this(), weakListener](const ListenerState& state) {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    if (state.kind == ListenerState::Kind::ready) {
      auto listener = weakListener.lock();
      std::lock_guard lock(self->lock_);
      self->port_ = listener ? std::optional<std::uint16_t>(listener->port()) : std::nullopt;
    }
    self->listenerStateChanged(state);
  };
  // Both handlers are in place before this work is posted, so the listener cannot start without
  // them. If the server is gone by then, nothing is started.
  queue_->post([weak = weak_from_this(), listener, advertiser] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    self->listener_ = listener;
    self->advertiser_ = advertiser;
    listener->start();
    if (advertiser) {
      advertiser->start();
    }
  });
}

void HostServer::listenerStateChanged(const ListenerState& state) {
  // A copy is called, so the handler may replace or clear the member while it runs. The other
  // owner callbacks in this class are called the same way.
  if (auto handler = onListenerState) {
    handler(state);
  }
}

void HostServer::accept(std::shared_ptr<NetworkConnection> connection, bool viaRelay, AdmissionSlots::Slot relaySlot) {
  // At the cap, the connection that has waited longest without a hello
  // makes room; only links past their hello (a pairing awaiting approval)
  // keep the newcomer out.
  auto handshakeSlot = handshaking_.tryAcquire();
  // With a cap of 8 and eight links all past their hello, the ninth connection is cancelled here,
  // before it takes a session number or an entry in links_.
  if (!handshakeSlot) {
    Diag::log("too many connections in the handshake, none of them idle; closing " +
              (viaRelay ? std::string("relay") : connection->remoteDescription()));
    connection->cancel();
    return;
  }
  const auto sessionID = nextSessionID_++;
  // Read before the connection is moved into the framed connection below; afterwards the pointer
  // is empty.
  auto description = viaRelay ? std::string("relay") : connection->remoteDescription();
  auto framed =
      FramedConnection::create(std::move(connection), queue_, false, maxIncomingFrame, settings_.timings.closeLinger);
  auto link =
      HostLink::create(std::move(framed), sessionID, std::move(description), settings_.timings.handshakeTimeout);
  link->hostIdentity = identity_;
  link->hostName = hostName();
  link->features = settings_.features;
  // The server owns its links through links_, so their callbacks hold it weakly; strong pointers
  // both ways would keep both alive.
  std::weak_ptr<HostServer> weak = weak_from_this();
  link->authorize = [weak, weakLink = std::weak_ptr<HostLink>(link)](const ClientAuth& auth,
                                                                     const Sha256Digest& transcript,
                                                                     HostLink::VerdictCompletion completion) {
    auto self = weak.lock();
    if (!self) {
      // The link still gets a verdict when the server is gone, instead of waiting for one until
      // its handshake deadline.
      completion(AuthFailure::busy);
      return;
    }
    self->authorize(auth, transcript, std::move(completion), weakLink);
  };
  link->confirmAdmission = [weak](const TrustedDevice& device) {
    // Asks the store again because revoke() may have run since the verdict. Such a link has no
    // device() yet, so revoke() does not find it among the links to close; this check is what
    // refuses it.
    auto self = weak.lock();
    return self && self->trust_->device(device.publicKey).has_value();
  };
  link->onEstablished = [weak](const std::shared_ptr<HostLink>& established) {
    if (auto self = weak.lock()) {
      self->activate(established);
    }
  };
  link->onClosed = [weak](const std::shared_ptr<HostLink>& closed, std::optional<LinkError> error) {
    if (auto self = weak.lock()) {
      self->linkClosed(closed, std::move(error));
    }
  };
  link->onEnding = [weak](const std::shared_ptr<HostLink>& ending, CloseReason reason) {
    if (auto self = weak.lock()) {
      self->linkEnding(ending, reason);
    }
  };
  // Both slots share this callback. It answers true only if the link still existed and was ended
  // before its hello; a link further along keeps its place.
  AdmissionSlots::Eviction evict = [weakLink = std::weak_ptr<HostLink>(link)] {
    auto idle = weakLink.lock();
    return idle && idle->endIfAwaitingHello();
  };
  handshakeSlot->setEviction(evict);
  relaySlot.setEviction(evict);
  // Entered before start(), so that callbacks from the running link find their entry. The entry
  // holds the strong reference; the raw pointer is only the key.
  links_[link.get()] = LinkEntry{link, std::move(*handshakeSlot), std::move(relaySlot)};
  link->start();
}

void HostServer::authorize(const ClientAuth& auth, const Sha256Digest& transcript,
                           HostLink::VerdictCompletion completion, std::weak_ptr<HostLink> link) {
  if (auth.pairing) {
    // Checked before reserve(), so a request turned away as busy leaves its invitation unreserved.
    if (approval_) {
      completion(AuthFailure::busy);
      return;
    }
    if (auto failure = invitations_->reserve(*auth.pairing, transcript)) {
      completion(*failure);
      return;
    }
    // The name is shown to the user: stripped of control characters first.
    PairingRequest request{cleanDeviceName(auth.deviceName), Fingerprint::of(auth.deviceKey),
                           Fingerprint::shortCode(auth.deviceKey)};
    // Shared by the user's answer, the timeout and withdrawApproval(): whichever reaches
    // decidePairing() first sets it, and the rest return. Each request has its own flag, so a late
    // answer to one cannot decide the next. It is read and written on the queue only, so a plain
    // bool is enough.
    auto taken = std::make_shared<bool>(false);
    // Kept so that the request can be declined when its link ends first.
    approval_ = PendingApproval{taken, std::move(link), request, auth.pairing->invitationID, auth, completion};
    std::weak_ptr<HostServer> weak = weak_from_this();
    // Everything is captured by value, since the answer may come from another thread long after
    // authorize() has returned and its reference arguments are gone.
    Decision decide = [weak, taken, invitationID = auth.pairing->invitationID, auth, completion](bool approved) {
      auto self = weak.lock();
      if (!self) {
        return;
      }
      self->queue_->post([weak, approved, taken, invitationID, auth, completion] {
        if (auto server = weak.lock()) {
          server->decidePairing(approved, taken, invitationID, auth, completion);
        }
      });
    };
    // This timer is not cancelled by an answer. If the user approves first, it still fires later,
    // finds the flag set and changes nothing.
    queue_->postAfter(settings_.timings.approvalTimeout, [decide] { decide(false); });
    if (auto approver = approvePairing) {
      approver(request, decide);
    } else {
      decide(false);  // hops onto the queue: declined at once
    }
    return;
  }
  auto known = trust_->device(auth.deviceKey);
  if (!known) {
    completion(AuthFailure::unknownDevice);
    return;
  }
  trust_->touch(auth.deviceKey);
  completion(*known);
}

// Settles one pairing request, whichever way the answer came. The reference arguments must not
// point into approval_, which is reset before they are last used.
void HostServer::decidePairing(bool approved, const std::shared_ptr<bool>& taken, const std::string& invitationID,
                               const ClientAuth& auth, const HostLink::VerdictCompletion& completion) {
  if (*taken) {
    return;
  }
  *taken = true;
  approval_.reset();  // only the pending request's decision is still untaken
  // Reached on approval, refusal, timeout and withdrawal alike, so each reservation made in
  // authorize() is followed by one complete().
  invitations_->complete(invitationID);
  if (!approved) {
    completion(AuthFailure::pairingDeclined);
    return;
  }
  auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
  TrustedDevice device{auth.deviceName, auth.deviceKey, now, now};
  // Stored before the verdict is given: confirmAdmission looks the key up in this same store and
  // would refuse a device that is not there yet.
  trust_->upsert(device);
  // The store keeps the name cleaned; admit the record as stored.
  completion(trust_->device(auth.deviceKey).value_or(device));
}

void HostServer::withdrawApproval(const std::string& why) {
  if (!approval_) {
    return;
  }
  // Moved out first because decidePairing() takes references to these fields and resets approval_
  // itself; passing the members directly would leave it reading destroyed strings.
  auto pending = std::move(*approval_);
  approval_.reset();
  Diag::log("pairing request of " + pending.request.deviceName + " withdrawn: " + why);
  decidePairing(false, pending.taken, pending.invitationID, pending.auth, pending.completion);
  if (auto withdrawn = onApprovalWithdrawn) {
    withdrawn(pending.request);
  }
}

void HostServer::activate(const std::shared_ptr<HostLink>& link) {
  // An established link no longer counts against the handshake and relay limits. Its entry stays
  // in links_ until linkClosed().
  if (auto entry = links_.find(link.get()); entry != links_.end()) {
    entry->second.handshakeSlot.release();
    entry->second.relaySlot.release();
  }
  // Every end is told before the newer session's start, so that nothing of
  // an older session reaches this one.
  reportLingeringEnds();
  auto previous = activeLink();
  if (previous && previous != link) {
    // Cleared before the old link is closed, so that linkEnding() and linkClosed() no longer take
    // it for the session. If session 5 replaces session 4, the end of 4 is reported here as
    // `replaced` and not a second time when its connection finishes.
    setActiveLink(nullptr);
    if (auto ended = onSessionEnd) {
      ended(previous, LinkError::closed(CloseReason::replaced));
    }
    previous->closeOnQueue(CloseReason::replaced);
  }
  setActiveLink(link);
  std::weak_ptr<HostServer> weakServer = weak_from_this();
  std::weak_ptr<HostLink> weakLink = link;
  // Installed before onSessionStart is told, so the owner's start handler runs with routing
  // already in place.
  link->onMessage = [weakServer, weakLink](WireMessage message) {
    auto self = weakServer.lock();
    auto routed = weakLink.lock();
    if (self && routed) {
      self->routeMessage(routed, std::move(message));
    }
  };
  if (auto started = onSessionStart) {
    started(link);
  }
}

void HostServer::routeMessage(const std::shared_ptr<HostLink>& link, WireMessage message) {
  // Drops what still arrives from a link that has been replaced or is being ended.
  if (activeLink() != link) {
    return;
  }
  if (auto handler = onMessage) {
    handler(link, std::move(message));
  }
}

void HostServer::linkEnding(const std::shared_ptr<HostLink>& link, CloseReason reason) {
  if (activeLink() != link) {
    return;  // a replaced or never active link: nothing to report
  }
  // The owner ends control before anyone sees the session gone.
  if (auto ending = onSessionEnding) {
    ending(link, reason);
  }
  // Nothing of it is routed from now on; its end is reported once its
  // connection has finished, with the reason it ends with, or with the
  // host's reason when a newer session starts before that.
  setActiveLink(nullptr);
  if (auto entry = links_.find(link.get()); entry != links_.end()) {
    entry->second.sessionEnding = reason;
  }
}

void HostServer::reportLingeringEnds() {
  // Taken first: the reports run the owner's code.
  std::vector<std::pair<std::shared_ptr<HostLink>, CloseReason>> ended;
  // The exchange clears each mark as it is collected. When such a link's connection finishes
  // later, linkClosed() finds no mark and does not report the end again.
  for (auto& [key, entry] : links_) {
    if (auto reason = std::exchange(entry.sessionEnding, std::nullopt)) {
      ended.emplace_back(entry.link, *reason);
    }
  }
  for (const auto& [link, reason] : ended) {
    // Its connection may still finish otherwise; the end told is the one
    // the host chose.
    if (auto report = onSessionEnd) {
      report(link, LinkError::closed(reason));
    }
  }
}

void HostServer::linkClosed(const std::shared_ptr<HostLink>& link, std::optional<LinkError> error) {
  // Nobody is left to admit: an answer must not trust the device.
  if (approval_ && approval_->link.lock() == link) {
    withdrawApproval("its connection ended");
  }
  bool wasSession = false;
  if (auto entry = links_.find(link.get()); entry != links_.end()) {
    // The mark means the host ended this session and its end has not been told yet. It must be
    // read before the entry is erased.
    wasSession = entry->second.sessionEnding.has_value();
    links_.erase(entry);
  }
  // Still active here means the connection ended without linkEnding() having run for it, for
  // example because the peer went away. That is a session's end too.
  if (activeLink() == link) {
    setActiveLink(nullptr);
    wasSession = true;
  }
  if (wasSession) {
    if (auto ended = onSessionEnd) {
      ended(link, std::move(error));
    }
  }
}

void HostServer::stop(CloseReason reason) {
  queue_->post([weak = weak_from_this(), reason] {
    if (auto self = weak.lock()) {
      self->stopOnQueue(reason);
    }
  });
}

void HostServer::stopOnQueue(CloseReason reason) {
  // Comes first so that the request is withdrawn with this reason; closing its link first could
  // have linkClosed() withdraw it as a lost connection. The relays and the listener go next, so no
  // new links come in while the open ones are closed.
  withdrawApproval("sharing stopped");
  stopRelaysOnQueue();
  releaseListener();
  // Copied: a link may leave the map while it closes.
  std::vector<std::shared_ptr<HostLink>> open;
  for (const auto& [key, entry] : links_) {
    open.push_back(entry.link);
  }
  for (const auto& link : open) {
    link->closeOnQueue(reason);
  }
}

// Does nothing harmful when there is no listener: start() and stopOnQueue() both call it without
// checking.
void HostServer::releaseListener() {
  // The port goes with the listener, before its cancelled state is told.
  auto listener = std::move(listener_);
  listener_.reset();
  {
    std::lock_guard lock(lock_);
    port_.reset();
  }
  if (listener) {
    listener->cancel();
  }
  if (advertiser_) {
    advertiser_->stop();
    advertiser_.reset();
  }
}

void HostServer::startRelay() {
  queue_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->startRelaysOnQueue();
    }
  });
}

void HostServer::stopRelay() {
  queue_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->stopRelaysOnQueue();
    }
  });
}

void HostServer::refreshRelays(const std::string& reason) {
  queue_->post([weak = weak_from_this(), reason] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    for (const auto& agent : self->relays_) {
      // Each reconnect is a separate piece of queue work, so none runs while relays_ is being
      // walked. An agent destroyed before its turn is skipped.
      self->queue_->post([agent = std::weak_ptr<RelayAgent>(agent), reason] {
        if (auto relay = agent.lock()) {
          relay->reconnect(reason);
        }
      });
    }
  });
}

void HostServer::startRelaysOnQueue() {
  // A second start while the agents exist changes nothing; they must be stopped first.
  if (!relays_.empty()) {
    return;
  }
  const auto& bases = settings_.relayBases;
  // Sized before any agent starts, because relayStateChanged() drops reports whose index is out of
  // range. Two bases give two `connecting` entries, and each agent's index stays that of its base.
  relayStates_.assign(bases.size(), RelayAgent::State::connecting());
  std::weak_ptr<HostServer> weak = weak_from_this();
  for (std::size_t index = 0; index < bases.size(); ++index) {
    auto agent = RelayAgent::create(bases[index], identity_, queue_, settings_);
    agent->onPipe = [weak](std::shared_ptr<NetworkConnection> pipe, AdmissionSlots::Slot slot) {
      if (auto self = weak.lock()) {
        self->accept(std::move(pipe), true, std::move(slot));
      }
    };
    agent->onState = [weak, index](const RelayAgent::State& state) {
      if (auto self = weak.lock()) {
        self->relayStateChanged(index, state);
      }
    };
    relays_.push_back(agent);
    agent->start();
  }
}

void HostServer::stopRelaysOnQueue() {
  for (const auto& agent : relays_) {
    agent->stop();
  }
  relays_.clear();
  // With the list empty, a late report from a stopped agent fails the index check in
  // relayStateChanged() and cannot follow the `off` told below.
  relayStates_.clear();
  if (auto handler = onRelayState) {
    handler(RelayAgent::State::off());
  }
}

void HostServer::relayStateChanged(std::size_t index, const RelayAgent::State& state) {
  if (index >= relayStates_.size()) {
    return;
  }
  relayStates_[index] = state;
  if (auto handler = onRelayState) {
    // Tells the aggregate, not the one change: if one of two agents goes offline while the other
    // is online, the owner is told `online` again.
    handler(relayStateSummary());
  }
}

RelayAgent::State HostServer::relayStateSummary() const { return summarize(relayStates_); }

RelayAgent::State HostServer::summarize(const std::vector<RelayAgent::State>& states) {
  using Kind = RelayAgent::State::Kind;
  auto any = [&states](Kind kind) {
    for (const auto& state : states) {
      if (state.kind == kind) {
        return true;
      }
    }
    return false;
  };
  // The order of these checks is the ranking: {offline, connecting} gives `connecting`, and
  // {offline, connecting, online} gives `online`.
  if (any(Kind::online)) {
    return RelayAgent::State::online();
  }
  if (any(Kind::connecting)) {
    return RelayAgent::State::connecting();
  }
  for (const auto& state : states) {
    if (state.kind == Kind::offline) {
      // Returns the agent's own state as reported, rather than a new one of the same kind.
      return state;
    }
  }
  return RelayAgent::State::off();
}

void HostServer::revoke(const std::string& deviceID) {
  // Removed before the queue work is posted, so that a link still on its way to being established
  // fails confirmAdmission, while those already admitted are closed below.
  trust_->remove(deviceID);
  queue_->post([weak = weak_from_this(), deviceID] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // Gathered first, because closing a link may take it out of links_ during the walk.
    std::vector<std::shared_ptr<HostLink>> matching;
    for (const auto& [key, entry] : self->links_) {
      auto device = entry.link->device();
      // A link not yet admitted has no device and is passed over. The ID is compared with the
      // fingerprint of the device's public key, so several links of one device all match.
      if (device && Fingerprint::of(device->publicKey) == deviceID) {
        matching.push_back(entry.link);
      }
    }
    for (const auto& link : matching) {
      link->closeOnQueue(CloseReason::revoked);
    }
  });
}

}  // namespace zelvo
