#pragma once

#include "app/host/apps/app_list.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo {

// What a window tells about its application, for matching it to an entry.
struct WindowIdentity {
  std::string applicationID;  // _GTK_APPLICATION_ID; empty when absent
  std::string instance;       // WM_CLASS, first part
  std::string className;      // WM_CLASS, second part
};

// The installed applications (desktop entries), by desktop-file id, which
// stands for the "bundle identifier": "org.gnome.TextEditor" for the file
// org.gnome.TextEditor.desktop. Only ids of one plain name are looked up:
// an id with "/", "..", a leading "." or a control character, or an empty
// one, finds nothing and opens nothing. Main thread only.
class AppCatalog {
public:
  AppCatalog() = default;
  AppCatalog(const AppCatalog&) = delete;
  AppCatalog& operator=(const AppCatalog&) = delete;
  virtual ~AppCatalog() = default;

  virtual std::optional<InstalledEntry> find(const std::string& bundleID) = 0;
  // The entry's icon (themed or a file), unscaled; nothing without one.
  virtual std::optional<QImage> icon(const std::string& bundleID) = 0;
  // The id of the entry a window belongs to: by application id, then by
  // StartupWMClass, then by WM_CLASS as an id.
  virtual std::optional<std::string> match(const WindowIdentity& window) = 0;
  // Starts the installed entry as it describes itself, without a shell and
  // without arguments, and without waiting for it: the process is started
  // on a thread of the catalog's own (a failure there is logged). False
  // when there is no such entry.
  virtual bool launch(const std::string& bundleID) = 0;
  // Moves on whenever the installed applications may have changed: what was
  // looked up before (and not found) may be found otherwise now.
  virtual std::uint64_t generation() const = 0;
};

// The rule for ids from outside: one plain name, no path.
bool isPlainDesktopID(const std::string& bundleID);

}  // namespace zelvo
