#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "app/host/host_state.h"

namespace zelvo::ui {

// The host's published state as a QML type, so that views bind a typed
// `HostState host` and compare its state with
// `HostState.SharingState.sharing`. Only the host makes one; a view cannot.
struct HostStateType {
  Q_GADGET
  QML_FOREIGN(zelvo::HostState)
  QML_NAMED_ELEMENT(HostState)
  QML_UNCREATABLE("The host publishes its state; views only read it.")
};

}  // namespace zelvo::ui
