#pragma once

#include <QString>

#include <optional>

namespace zelvo::ui {

// "<version> (<build>)", each part "?" when missing or empty.
QString versionText(const std::optional<QString>& version, const std::optional<QString>& build);

}  // namespace zelvo::ui
