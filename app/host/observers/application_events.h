#pragma once

#include <functional>

namespace zelvo {

// What happens to this application: it came to the front, or it is about to
// quit. Every callback runs on the main thread; `onWillTerminate` runs once.
class ApplicationEvents {
public:
  ApplicationEvents() = default;
  ApplicationEvents(const ApplicationEvents&) = delete;
  ApplicationEvents& operator=(const ApplicationEvents&) = delete;
  virtual ~ApplicationEvents() = default;

  std::function<void()> onBecameActive;
  std::function<void()> onWillTerminate;
};

}  // namespace zelvo
