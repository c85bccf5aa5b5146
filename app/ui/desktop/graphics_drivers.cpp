/*
 * Walks the objects loaded in the process, collects the paths that look like DRI drivers, then
 * reopens each one so that it is marked as permanent.
 */
#include "app/ui/desktop/graphics_drivers.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::ui {
namespace {

bool isGraphicsDriver(std::string_view path) {
  return path.find("/dri/") != std::string_view::npos && path.ends_with("_dri.so");
}

}  // namespace

void keepGraphicsDriversLoaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        if (info->dlpi_name && isGraphicsDriver(info->dlpi_name)) {
          static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name);
        }
        // Zero continues the walk; another value would end it early.
        return 0;
      },
      &drivers);
  // Opening waits until the walk is over, so dlopen is not called from inside the callback.
  for (const std::string& driver : drivers) {
    // Loads nothing: marks the driver already loaded as one that stays.
    dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace zelvo::ui
