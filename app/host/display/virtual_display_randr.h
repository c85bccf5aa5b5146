#pragma once

#include "app/host/display/virtual_display.h"
#include "app/session/display/phone_display_randr.h"

#include <string>

namespace zelvo {

// The virtual display over RandR: `PhoneDisplay` on the X server in
// $DISPLAY (or the one named). Main thread only.
class VirtualDisplayRandr final : public VirtualDisplay {
public:
  explicit VirtualDisplayRandr(std::string xDisplay = {});

  std::optional<std::uint32_t> create(const std::string& name, int width, int height) override;
  void setExclusive(bool on) override;
  void release() override;
  std::optional<std::uint32_t> display() const override;
  bool exclusive() const override;
  std::vector<std::uint32_t> onlineDisplayIDs() const override;

private:
  const std::string xDisplay_;
  PhoneDisplay display_;
};

}  // namespace zelvo
