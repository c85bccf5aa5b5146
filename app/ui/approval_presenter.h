#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

#include "app/host/host_state.h"

namespace zelvo::ui {

// The approval sheet's answers, bound to the request it shows. The sheet
// mirrors the host's pending approval; every answer names the fingerprint of
// the request that was on screen, so an answer can never reach a request the
// user did not see. Return approves only once the sheet has been up for a
// second (it takes focus while the user may be typing elsewhere); a request
// past its deadline can only be declined.
//
// Main thread only.
class ApprovalPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(zelvo::HostState* host READ host WRITE setHost NOTIFY hostChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY requestChanged)
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY requestChanged)
  Q_PROPERTY(QString deviceFingerprint READ deviceFingerprint NOTIFY requestChanged)
  Q_PROPERTY(QString shortCode READ shortCode NOTIFY requestChanged)
  Q_PROPERTY(QString title READ title NOTIFY requestChanged)
  Q_PROPERTY(QDateTime deadline READ deadline NOTIFY requestChanged)

public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kReturnGuard{1000};

  explicit ApprovalPresenter(QObject* parent = nullptr);

  HostState* host() const { return host_; }
  void setHost(HostState* host);
  // For tests: the clock that times the Return guard.
  void setClock(Clock clock) { clock_ = std::move(clock); }

  bool shown() const { return !fingerprint_.isEmpty(); }
  QString deviceName() const { return deviceName_; }
  QString deviceFingerprint() const { return fingerprint_; }
  QString shortCode() const { return shortCode_; }
  // "Allow “<name>” to connect?"
  QString title() const;
  QDateTime deadline() const { return deadline_; }

  // "Allow": approves the shown request unless its deadline has passed.
  Q_INVOKABLE void allow();
  // "Decline" and Escape.
  Q_INVOKABLE void decline();
  // Return: "Allow" once the sheet has been up for a second; before that it
  // does nothing. Returns whether it answered.
  Q_INVOKABLE bool returnPressed();
  // The sheet went away without a button (its window closed): declines the
  // shown request if it is still the pending one, and nothing else.
  Q_INVOKABLE void dismissed();

signals:
  void hostChanged();
  void requestChanged();

private:
  void follow();
  bool expired() const;
  bool stillPending() const;
  void respond(bool allow);

  QPointer<HostState> host_;
  Clock clock_;
  QString fingerprint_;
  QString deviceName_;
  QString shortCode_;
  QDateTime deadline_;
  std::chrono::steady_clock::time_point shownAt_{};
};

}  // namespace zelvo::ui
