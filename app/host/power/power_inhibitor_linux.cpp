#include "app/host/power/power_inhibitor_linux.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <xcb/screensaver.h>

#include "app/session/x11/x11_connection.h"
#include "core/protocol/diag.h"

namespace zelvo {

PowerInhibitorLinux::PowerInhibitorLinux() : PowerInhibitorLinux(Options{}) {}

PowerInhibitorLinux::PowerInhibitorLinux(Options options) : options_(std::move(options)) {}

PowerInhibitorLinux::~PowerInhibitorLinux() { release(); }

bool PowerInhibitorLinux::acquire(std::string_view reason) {
  if (held()) {
    return true;
  }
  if (inhibitThroughService(reason)) {
    backend_ = Backend::screenSaverService;
  } else if (suspendX11ScreenSaver()) {
    backend_ = Backend::x11Suspend;
  }
  return held();
}

void PowerInhibitorLinux::release() {
  switch (backend_) {
    case Backend::none:
      return;
    case Backend::screenSaverService: {
      auto call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, "UnInhibit");
      call << static_cast<uint>(cookie_);
      const QDBusMessage reply =
          QDBusConnection::sessionBus().call(call, QDBus::Block, static_cast<int>(options_.callTimeout.count()));
      if (reply.type() == QDBusMessage::ErrorMessage) {
        Diag::log("screen saver UnInhibit failed: " + reply.errorName().toStdString());
      }
      cookie_ = 0;
      break;
    }
    case Backend::x11Suspend:
      if (suspended_ && !suspended_->isBroken()) {
        suspended_->discard(xcb_screensaver_suspend_checked(suspended_->get(), 0));
      }
      // Closing the connection would end the suspension anyway.
      suspended_.reset();
      break;
  }
  backend_ = Backend::none;
}

bool PowerInhibitorLinux::inhibitThroughService(std::string_view reason) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return false;
  }
  auto call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, "Inhibit");
  call << QString::fromStdString(options_.applicationName)
       << QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
  const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(options_.callTimeout.count()));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
    return false;
  }
  bool ok = false;
  const uint cookie = reply.arguments().front().toUInt(&ok);
  if (!ok) {
    return false;
  }
  cookie_ = cookie;
  return true;
}

bool PowerInhibitorLinux::suspendX11ScreenSaver() {
  auto connection = X11Connection::open(options_.xDisplay);
  if (!connection) {
    return false;
  }
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection->get(), &xcb_screensaver_id);
  if (extension == nullptr || extension->present == 0) {
    return false;
  }
  const auto version =
      connection->reply(xcb_screensaver_query_version_reply, xcb_screensaver_query_version(connection->get(), 1, 1));
  // Suspend came with version 1.1.
  if (!version || version->server_major_version < 1 ||
      (version->server_major_version == 1 && version->server_minor_version < 1)) {
    return false;
  }
  if (const auto error = connection->check(xcb_screensaver_suspend_checked(connection->get(), 1))) {
    Diag::log("screen saver suspend failed: " + error->describe());
    return false;
  }
  suspended_ = std::move(connection);
  return true;
}

}  // namespace zelvo
