#pragma once

#include "core/link/admission_slots.h"
#include "core/link/crypto/ed25519.h"
#include "core/link/host_link.h"
#include "core/link/invitation_registry.h"
#include "core/link/link_settings.h"
#include "core/link/net/listener_state.h"
#include "core/link/pairing_request.h"
#include "core/link/relay_agent.h"
#include "core/link/trust_store.h"
#include "core/protocol/serial_queue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

class TcpListener;

// The host's side of the link as a whole: the TCP listener (advertised with
// DNS-SD), one relay agent per relay base, every host link from acceptance to
// close, and the one active session. Runs on its serial queue ("zelvo.host"):
// the listener, the agents and the links share it, and every callback is
// called there. The public operations that change state hop onto the queue
// and return at once; activeLink() and port() may be read from any thread.
class HostServer : public std::enable_shared_from_this<HostServer> {
public:
  static constexpr std::int64_t maxIncomingFrame = 1'048'576;

  // Called with true (approve) or false (decline), from any thread; only the
  // first answer, or the timeout if it comes first, takes effect.
  using Decision = std::function<void(bool approved)>;

  static std::shared_ptr<HostServer> create(Ed25519PrivateKey identity, std::string hostName,
                                            std::shared_ptr<TrustStore> trust,
                                            std::shared_ptr<InvitationRegistry> invitations,
                                            std::shared_ptr<SerialQueue> queue, LinkSettings settings = {});
  ~HostServer();

  // Installed once, before the first start.
  std::function<void(const PairingRequest& request, Decision decide)> approvePairing;
  std::function<void(const std::shared_ptr<HostLink>& link)> onSessionStart;
  std::function<void(const std::shared_ptr<HostLink>& link, std::optional<LinkError> error)> onSessionEnd;
  // The host has decided to end the active session (its close may still be
  // waiting for a peer that does not read): nothing of it is routed from
  // now on. Told before the session is seen gone; onSessionEnd follows when
  // its connection has finished, or when a newer session starts first.
  std::function<void(const std::shared_ptr<HostLink>& link, CloseReason reason)> onSessionEnding;
  std::function<void(const std::shared_ptr<HostLink>& link, WireMessage message)> onMessage;
  std::function<void(const ListenerState& state)> onListenerState;
  std::function<void(const RelayAgent::State& state)> onRelayState;
  // The pending pairing request can no longer be answered: its link ended or
  // the server stopped. It has been declined already; a later answer
  // changes nothing.
  std::function<void(const PairingRequest& request)> onApprovalWithdrawn;

  // Listens on `port`, or on a port the system chooses when that one cannot
  // be had; advertises "_zelvo._tcp" named after the host when asked (through
  // the settings' DNS-SD; without one it logs and listens only). Binds on
  // the caller's thread; a listener of an earlier start is cancelled first
  // (waiting for the queue when called from elsewhere), so that the new one
  // can take the same port. Throws std::system_error when neither port can
  // be had.
  void start(std::uint16_t port, bool advertise);
  // Stops the relays and the listener, then closes every link with the
  // reason.
  void stop(CloseReason reason);
  void startRelay();
  void stopRelay();
  // Every agent reconnects at once.
  void refreshRelays(const std::string& reason);
  // Forgets the device (at once) and closes its links with `revoked`.
  void revoke(const std::string& deviceID);

  std::shared_ptr<HostLink> activeLink() const;
  std::optional<std::uint16_t> port() const;
  const std::string& fingerprint() const { return fingerprint_; }
  std::string hostName() const;
  const Ed25519PrivateKey& identity() const { return identity_; }
  const std::shared_ptr<TrustStore>& trust() const { return trust_; }
  const std::shared_ptr<InvitationRegistry>& invitations() const { return invitations_; }
  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

  // The aggregate of the agents' last states. On the queue.
  RelayAgent::State relayStateSummary() const;
  // online if any is online; else connecting if any is connecting; else the
  // first offline state; else off (also for none).
  static RelayAgent::State summarize(const std::vector<RelayAgent::State>& states);

private:
  struct LinkEntry {
    std::shared_ptr<HostLink> link;
    // Held until the link is established or closed.
    AdmissionSlots::Slot handshakeSlot;
    AdmissionSlots::Slot relaySlot;
    // The host ended this active session with this reason; its end is
    // reported when the connection has finished, or when a newer session
    // starts first.
    std::optional<CloseReason> sessionEnding = std::nullopt;
  };

  HostServer(Ed25519PrivateKey identity, std::string hostName, std::shared_ptr<TrustStore> trust,
             std::shared_ptr<InvitationRegistry> invitations, std::shared_ptr<SerialQueue> queue,
             LinkSettings settings);

  void listenerStateChanged(const ListenerState& state);
  void accept(std::shared_ptr<NetworkConnection> connection, bool viaRelay, AdmissionSlots::Slot relaySlot);
  // The one pairing request awaiting the user's answer, with what its
  // decision needs.
  struct PendingApproval {
    std::shared_ptr<bool> taken;  // shared with its decision function
    std::weak_ptr<HostLink> link;
    PairingRequest request;
    std::string invitationID;
    ClientAuth auth;
    HostLink::VerdictCompletion completion;
  };

  void authorize(const ClientAuth& auth, const Sha256Digest& transcript, HostLink::VerdictCompletion completion,
                 std::weak_ptr<HostLink> link);
  void decidePairing(bool approved, const std::shared_ptr<bool>& taken, const std::string& invitationID,
                     const ClientAuth& auth, const HostLink::VerdictCompletion& completion);
  // Declines the pending request at once, with `why` in the log, and tells
  // onApprovalWithdrawn; nothing when none is pending.
  void withdrawApproval(const std::string& why);
  void activate(const std::shared_ptr<HostLink>& link);
  void routeMessage(const std::shared_ptr<HostLink>& link, WireMessage message);
  void linkEnding(const std::shared_ptr<HostLink>& link, CloseReason reason);
  // Reports the end of every session the host ended that is still waiting
  // for its peer.
  void reportLingeringEnds();
  void linkClosed(const std::shared_ptr<HostLink>& link, std::optional<LinkError> error);
  void stopOnQueue(CloseReason reason);
  // On the queue: cancels the listener and its advertisement, if any.
  void releaseListener();
  void startRelaysOnQueue();
  void stopRelaysOnQueue();
  void relayStateChanged(std::size_t index, const RelayAgent::State& state);
  void setActiveLink(std::shared_ptr<HostLink> link);

  const std::shared_ptr<SerialQueue> queue_;
  const Ed25519PrivateKey identity_;
  const std::shared_ptr<TrustStore> trust_;
  const std::shared_ptr<InvitationRegistry> invitations_;
  const std::string fingerprint_;
  const LinkSettings settings_;
  std::shared_ptr<TcpListener> listener_;
  std::shared_ptr<ServiceDiscovery::Advertisement> advertiser_;
  std::vector<std::shared_ptr<RelayAgent>> relays_;
  std::vector<RelayAgent::State> relayStates_;
  std::map<const HostLink*, LinkEntry> links_;
  std::uint64_t nextSessionID_ = 1;
  // Set while a pairing approval is pending (at most one).
  std::optional<PendingApproval> approval_;
  AdmissionSlots handshaking_;

  // Guards activeLink_, port_ and hostName_: written on the queue, read from
  // any thread; held for one read or write only.
  mutable std::mutex lock_;
  std::shared_ptr<HostLink> activeLink_;
  std::optional<std::uint16_t> port_;
  std::string hostName_;
};

}  // namespace zelvo
