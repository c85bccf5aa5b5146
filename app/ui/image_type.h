#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>

namespace zelvo::ui {

// Makes QImage known to the QML tooling, which Qt 6.4's own modules do not:
// without it the linter cannot check a binding of the pairing QR picture
// (`KPixelImage.image: host.invitationQR`). It adds no name to QML.
struct ImageType {
  Q_GADGET
  QML_FOREIGN(QImage)
  QML_ANONYMOUS
};

}  // namespace zelvo::ui
