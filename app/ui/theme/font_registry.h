#pragma once

#include <QString>
#include <QStringList>

namespace zelvo::ui {

// Registers the seven shipped faces for this process, in their order, each
// from the first of `folders` that holds "<face>.ttf". A face found nowhere
// is skipped with a log line (views then get a fallback font). Returns the
// faces registered. Main thread, before any view is made.
QStringList registerFonts(const QStringList& folders);

// Where the faces are looked for: the installed data folder beside the
// executable, then the folder the build was configured with.
QStringList fontFolders();

}  // namespace zelvo::ui
