/*
 * Mirrors the host's pending approval into the sheet's fields and carries the user's answer back.
 * follow copies the request on each change, and an empty fingerprint stands for no sheet. Every
 * answer goes through respond, which compares the shown fingerprint with the host's current
 * request before it answers.
 */
#include "app/ui/approval_presenter.h"

#include "app/ui/texts/status_texts.h"

namespace zelvo::ui {

ApprovalPresenter::ApprovalPresenter(QObject* parent)
    : QObject(parent), clock_([] { return std::chrono::steady_clock::now(); }) {}

void ApprovalPresenter::setHost(HostState* host) {
  if (host_ == host) return;
  // Without this, changes of the former host would go on calling follow.
  if (host_) disconnect(host_, nullptr, this, nullptr);
  host_ = host;
  if (host_) connect(host_, &HostState::pendingApprovalChanged, this, &ApprovalPresenter::follow);
  emit hostChanged();
  // The new host may already hold a request, for which no change signal would come.
  follow();
}

QString ApprovalPresenter::title() const {
  return QStringLiteral("Allow \u201C") + isolatedName(deviceName_) + QStringLiteral("\u201D to connect?");
}

void ApprovalPresenter::follow() {
  const auto* request = host_ ? &host_->pendingApproval() : nullptr;
  if (!request || !*request) {
    // With nothing shown before either, views are not notified.
    if (fingerprint_.isEmpty()) return;
    fingerprint_.clear();
    deviceName_.clear();
    shortCode_.clear();
    deadline_ = {};
    emit requestChanged();
    return;
  }
  const QString fingerprint = QString::fromStdString((*request)->deviceFingerprint);
  // A request of the same device keeps the sheet (and its Return guard);
  // another device's request is a new sheet.
  if (fingerprint != fingerprint_) shownAt_ = clock_();
  fingerprint_ = fingerprint;
  deviceName_ = QString::fromStdString((*request)->deviceName);
  shortCode_ = QString::fromStdString((*request)->shortCode);
  deadline_ = host_->pendingApprovalDeadline();
  emit requestChanged();
}

// A request without a valid deadline never expires.
bool ApprovalPresenter::expired() const { return deadline_.isValid() && QDateTime::currentDateTimeUtc() >= deadline_; }

bool ApprovalPresenter::stillPending() const {
  if (!host_ || fingerprint_.isEmpty()) return false;
  const auto& request = host_->pendingApproval();
  return request && QString::fromStdString(request->deviceFingerprint) == fingerprint_;
}

void ApprovalPresenter::respond(bool allow) {
  if (!stillPending()) return;
  host_->respondToApproval(fingerprint_, allow);
}

void ApprovalPresenter::allow() {
  if (expired()) return;
  respond(true);
}

// Unlike allow, this does not look at the deadline, so a late request can still be turned down.
void ApprovalPresenter::decline() { respond(false); }

bool ApprovalPresenter::returnPressed() {
  // For a sheet shown at 5.0 s, Return at 5.9 s is ignored and at 6.0 s it counts.
  if (!shown() || clock_() - shownAt_ < kReturnGuard || expired()) return false;
  respond(true);
  return true;
}

void ApprovalPresenter::dismissed() { respond(false); }

}  // namespace zelvo::ui
