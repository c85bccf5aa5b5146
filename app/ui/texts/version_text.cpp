#include "app/ui/texts/version_text.h"

namespace zelvo::ui {
namespace {

QString orUnknown(const std::optional<QString>& part) { return part && !part->isEmpty() ? *part : QStringLiteral("?"); }

}  // namespace

QString versionText(const std::optional<QString>& version, const std::optional<QString>& build) {
  return orUnknown(version) + QStringLiteral(" (") + orUnknown(build) + QStringLiteral(")");
}

}  // namespace zelvo::ui
