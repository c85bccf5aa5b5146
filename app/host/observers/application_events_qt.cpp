#include "app/host/observers/application_events_qt.h"

#include "core/protocol/diag.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>

namespace zelvo {

namespace {

// The write end of the self-pipe, for the signal handler: the one piece of
// process-wide state a handler can reach. -1 while no instance listens.
std::atomic<int> signalPipe{-1};

void onSignal(int number) {
  const int saved = errno;
  const int fd = signalPipe.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

constexpr std::array<int, 2> watchedSignals = {SIGTERM, SIGINT};

}  // namespace

class ApplicationEventsQt::Watch : public QObject {
public:
  explicit Watch(ApplicationEventsQt& owner) {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [&owner] { owner.terminate(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      connect(gui, &QGuiApplication::applicationStateChanged, this, [&owner](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
          if (auto handler = owner.onBecameActive) handler();
        }
      });
    }
    installSignals(owner);
  }

  ~Watch() override {
    if (!installed_) {
      return;
    }
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
      ::sigaction(watchedSignals[i], &previous_[i], nullptr);
    }
    signalPipe.store(-1);
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

private:
  void installSignals(ApplicationEventsQt& owner) {
    if (signalPipe.load() >= 0) {
      Diag::log("termination watch: signals already watched elsewhere");
      return;
    }
    if (::pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      Diag::log("termination watch: no pipe for signals");
      return;
    }
    signalPipe.store(fds_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this, &owner] {
      std::array<unsigned char, 16> bytes;
      while (::read(fds_[0], bytes.data(), bytes.size()) > 0) {
      }
      owner.terminate();
      QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
      ::sigaction(watchedSignals[i], &action, &previous_[i]);
    }
    installed_ = true;
  }

  std::array<int, 2> fds_{-1, -1};
  std::array<struct sigaction, watchedSignals.size()> previous_{};
  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
};

ApplicationEventsQt::ApplicationEventsQt() : watch_(std::make_unique<Watch>(*this)) {}

ApplicationEventsQt::~ApplicationEventsQt() = default;

void ApplicationEventsQt::terminate() {
  if (terminated_) {
    return;
  }
  terminated_ = true;
  if (auto handler = onWillTerminate) {
    handler();
  }
}

}  // namespace zelvo
