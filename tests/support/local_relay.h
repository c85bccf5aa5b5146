#pragma once

#include "tests/support/test_certificate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// A relay server on 127.0.0.1 for tests, written from what the relay agent
// and the client link expect of one:
// - host control at /v1/h/{F}: a challenge, then "ok" when the answer's key
//   has fingerprint F and its signature over the relay label, F, ":" and the
//   nonce verifies (else close 1008); the text "ping" is answered;
// - client socket at /v1/c/{F}: closed with 4404 unless host F is online,
//   else announced to the host as "incoming" with a fresh sid and token;
// - pipe at /v1/h/{F}/p/{sid}?tok=T: checked against the pending client,
//   then {"t":"ready"} goes to the client and binary messages are pumped both
//   ways, closes propagated.
// Serves ws://, or wss:// with the given certificate. Runs on its own thread;
// every method may be called from any other thread.
class LocalRelay {
public:
  // Misbehaviours, changeable while the relay runs.
  struct Knobs {
    bool silent = false;  // never answer a ping
    std::vector<std::string> textsBeforeChallenge;
    std::vector<std::string> textsAfterAccept;
    bool refuseAuth = false;      // refuse even a correct answer (close 1008)
    bool withholdAccept = false;  // never send "ok"
    std::size_t splitBinary = 0;  // forward binary messages in pieces this big
    std::string sidPrefix;        // put in front of every announced sid
    bool omitToken = false;       // announce clients without "tok"
    bool ignoreClients = false;   // accept client sockets but never announce them
  };

  struct Stats {
    int controlsAccepted = 0;
    int authRefused = 0;
    int pings = 0;
    int clientSockets = 0;
    int clientsRefused = 0;  // host not online
    int pipesJoined = 0;
    int pipesRefused = 0;
    int openHostControls = 0;
    std::vector<std::string> joinedSids;
    std::vector<std::string> announcedTokens;
  };

  // Plain ws:// without a certificate, wss:// with one.
  explicit LocalRelay(std::optional<TestCertificate> certificate = std::nullopt);
  ~LocalRelay();
  LocalRelay(const LocalRelay&) = delete;
  LocalRelay& operator=(const LocalRelay&) = delete;

  // "ws://127.0.0.1:<port>" or "wss://127.0.0.1:<port>".
  std::string base() const;
  std::uint16_t port() const;

  void setKnobs(Knobs knobs);
  Knobs knobs() const;
  Stats stats() const;
  bool isHostOnline(const std::string& fingerprint) const;

  // Closes every host control connection with the code (a lost relay).
  void closeHostControls(std::uint16_t code);
  // Stops accepting new connections (existing ones go on).
  void stopAccepting();

  // Polls the stats until the predicate holds; false when `limit` passed.
  bool waitFor(const std::function<bool(const Stats&)>& predicate,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelvo
