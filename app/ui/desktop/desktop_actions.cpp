/*
 * Sets the ordinary clipboard, leaving the X11 primary selection alone; without a clipboard
 * nothing happens.
 */
#include "app/ui/desktop/desktop_actions.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zelvo::ui {

void DesktopActions::copyText(const QString& text) const {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

}  // namespace zelvo::ui
