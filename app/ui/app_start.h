#pragma once

#include <QStringList>

namespace zelvo::ui {

class SingleInstance;

// The first steps of a start, in the order they must come: the one instance
// per user is claimed before anything else, so that a second start leaves
// without doing any work; a start that goes on then registers the fonts,
// before any view exists. A claim that fails is logged and the start goes on
// as the only instance. False when another instance runs and this start
// should leave. Main thread.
bool beginStart(SingleInstance& instance, const QStringList& fontFolders);

}  // namespace zelvo::ui
