/*
 * Finds each shipped face in the folders and adds it to Qt's font database, with earlier folders
 * taking precedence. Failures are logged and skipped, so the returned list can be shorter than
 * shippedFaces().
 */
#include "app/ui/theme/font_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include "app/ui/theme/font_faces.h"
#include "core/protocol/diag.h"

namespace zelvo::ui {

QStringList registerFonts(const QStringList& folders) {
  QStringList registered;
  for (const QString& face : shippedFaces()) {
    QString file;
    for (const QString& folder : folders) {
      const QString candidate = QDir(folder).filePath(face + QStringLiteral(".ttf"));
      if (QFileInfo::exists(candidate)) {
        file = candidate;
        break;
      }
    }
    if (file.isEmpty()) {
      Diag::log("font " + face.toStdString() + " not found; using a fallback font");
      continue;
    }
    // A negative id means Qt could not load the file; the search has ended by now, so later
    // folders are not tried for this face.
    if (QFontDatabase::addApplicationFont(file) < 0) {
      Diag::log("font " + face.toStdString() + " could not be loaded");
      continue;
    }
    registered.append(face);
  }
  return registered;
}

QStringList fontFolders() {
  QStringList folders;
  // The executable's path is known only once an application object exists; without one, just the
  // configured folder is returned.
  if (QCoreApplication::instance()) {
    folders.append(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/zelvo-dudazurer/fonts")));
  }
  folders.append(QStringLiteral(ZELVO_FONT_DIR));
  return folders;
}

}  // namespace zelvo::ui
