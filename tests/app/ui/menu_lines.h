#pragma once

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <string>
#include <vector>

namespace zelvo::ui {

// What a menu shows, one line per visible item: "---" for a separator,
// else the text as drawn (a single '&' marks a mnemonic, "&&" shows one)
// with [disabled], [x]/[ ] for a check item and the shortcut.
inline std::vector<std::string> menuLines(const QMenu& menu) {
  std::vector<std::string> lines;
  for (QAction* action : menu.actions()) {
    if (!action->isVisible()) continue;
    if (action->isSeparator()) {
      lines.push_back("---");
      continue;
    }
    QString drawn;
    const QString text = action->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] != QLatin1Char('&')) {
        drawn += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
        drawn += text[++i];
      }
    }
    std::string line = drawn.toStdString();
    if (action->isCheckable()) line += action->isChecked() ? " [x]" : " [ ]";
    if (!action->isEnabled()) line += " [disabled]";
    if (!action->shortcut().isEmpty()) line += " <" + action->shortcut().toString().toStdString() + ">";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zelvo::ui
