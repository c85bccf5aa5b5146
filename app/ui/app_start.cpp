/*
 * Claims the single instance first and registers the fonts only when this start is to go on.
 */
#include "app/ui/app_start.h"

#include "app/ui/desktop/single_instance.h"
#include "app/ui/theme/font_registry.h"
#include "core/protocol/diag.h"

namespace zelvo::ui {

bool beginStart(SingleInstance& instance, const QStringList& fontFolders) {
  switch (instance.claim()) {
    case SingleInstance::Role::secondary:
      return false;
    // A failed claim leaves the switch just as primary does, so both reach the font step.
    case SingleInstance::Role::failed:
      Diag::log("single instance: not claimed; starting anyway, without the one-instance guard");
      break;
    case SingleInstance::Role::primary:
      break;
  }
  registerFonts(fontFolders);
  return true;
}

}  // namespace zelvo::ui
