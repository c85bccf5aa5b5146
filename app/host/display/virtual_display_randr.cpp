#include "app/host/display/virtual_display_randr.h"

namespace zelvo {

VirtualDisplayRandr::VirtualDisplayRandr(std::string xDisplay)
    : xDisplay_(std::move(xDisplay)), display_(PhoneDisplay::Options{xDisplay_}) {}

std::optional<std::uint32_t> VirtualDisplayRandr::create(const std::string& name, int width, int height) {
  return display_.create(name, width, height);
}

void VirtualDisplayRandr::setExclusive(bool on) { display_.setExclusive(on); }

void VirtualDisplayRandr::release() { display_.release(); }

std::optional<std::uint32_t> VirtualDisplayRandr::display() const { return display_.display(); }

bool VirtualDisplayRandr::exclusive() const { return display_.exclusive(); }

std::vector<std::uint32_t> VirtualDisplayRandr::onlineDisplayIDs() const { return display_.onlineDisplayIDs(); }

}  // namespace zelvo
