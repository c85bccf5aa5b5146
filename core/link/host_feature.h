#pragma once

#include <array>
#include <string_view>

namespace zelvo {

// The names of the optional capabilities a host announces in an admitting
// AuthResult.
struct HostFeature {
  static constexpr std::string_view zoomRegions = "zoomRegions";
  static constexpr std::string_view phoneDisplay = "phoneDisplay";
  static constexpr std::string_view apps = "apps";
  static constexpr std::string_view clipboard = "clipboard";
  static constexpr std::string_view files = "files";
  static constexpr std::string_view audio = "audio";
  static constexpr std::string_view disconnectActions = "disconnectActions";
  static constexpr std::string_view liveDictation = "liveDictation";
  static constexpr std::string_view pinnedApps = "pinnedApps";
  static constexpr std::string_view spaces = "spaces";

  // Every name, in this order.
  static constexpr std::array<std::string_view, 10> all{
      zoomRegions, phoneDisplay, apps, clipboard, files, audio, disconnectActions, liveDictation, pinnedApps, spaces,
  };
};

}  // namespace zelvo
