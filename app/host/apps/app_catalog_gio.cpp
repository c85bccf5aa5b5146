#include "app/host/apps/app_catalog_gio.h"

#include "core/protocol/c_deleter.h"
#include "core/protocol/diag.h"
#include "core/protocol/serial_queue.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>

namespace zelvo {

namespace {

template <typename T>
using ObjectPtr = std::unique_ptr<T, CDeleter<g_object_unref>>;
using ErrorPtr = std::unique_ptr<GError, CDeleter<g_error_free>>;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

ObjectPtr<GDesktopAppInfo> entryFor(const std::string& bundleID) {
  if (!isPlainDesktopID(bundleID)) {
    return nullptr;
  }
  const std::string file = bundleID + ".desktop";
  return ObjectPtr<GDesktopAppInfo>(g_desktop_app_info_new(file.c_str()));
}

std::optional<std::string> idOf(GAppInfo* info) {
  const char* id = g_app_info_get_id(info);
  if (!id) {
    return std::nullopt;
  }
  std::string_view text(id);
  constexpr std::string_view suffix = ".desktop";
  if (text.size() > suffix.size() && text.ends_with(suffix)) {
    text.remove_suffix(suffix.size());
  }
  return std::string(text);
}

std::optional<QImage> load(const QString& path) {
  QImageReader reader(path);
  QImage image = reader.read();
  if (image.isNull()) {
    return std::nullopt;
  }
  return image;
}

// A themed icon name in the hicolor theme and the pixmaps folders of every
// XDG data folder, the largest bitmap first.
std::optional<QImage> themed(const char* name) {
  std::vector<std::string> bases = {g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
    bases.emplace_back(*dir);
  }
  static constexpr std::array sizes = {"512x512", "256x256", "128x128", "96x96", "64x64",
                                       "48x48",   "32x32",   "24x24",   "16x16", "scalable"};
  static constexpr std::array extensions = {".png", ".svg", ".xpm"};
  for (const auto& base : bases) {
    for (const char* size : sizes) {
      for (const char* extension : extensions) {
        const auto path = QString::fromStdString(base + "/icons/hicolor/" + size + "/apps/" + name + extension);
        if (QFile::exists(path)) {
          if (auto image = load(path)) return image;
        }
      }
    }
    for (const char* extension : extensions) {
      const auto path = QString::fromStdString(base + "/pixmaps/" + name + extension);
      if (QFile::exists(path)) {
        if (auto image = load(path)) return image;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// GIO's monitor of the installed applications, connected for the life of
// the catalog.
struct AppCatalogGio::Monitor {
  ObjectPtr<GAppInfoMonitor> monitor{g_app_info_monitor_get()};
  gulong handler = 0;
  ~Monitor() {
    if (handler) g_signal_handler_disconnect(monitor.get(), handler);
  }
};

AppCatalogGio::AppCatalogGio() : monitor_(std::make_unique<Monitor>()) {
  monitor_->handler = g_signal_connect_swapped(
      monitor_->monitor.get(), "changed", G_CALLBACK(+[](std::uint64_t* generation) { ++*generation; }), &generation_);
}

AppCatalogGio::~AppCatalogGio() = default;

bool isPlainDesktopID(const std::string& bundleID) {
  if (bundleID.empty() || bundleID.size() > 255 || bundleID.front() == '.' || bundleID.find('/') != std::string::npos ||
      bundleID.find("..") != std::string::npos) {
    return false;
  }
  return std::none_of(bundleID.begin(), bundleID.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; });
}

std::optional<InstalledEntry> AppCatalogGio::find(const std::string& bundleID) {
  auto entry = entryFor(bundleID);
  if (!entry) {
    return std::nullopt;
  }
  const char* name = g_app_info_get_name(G_APP_INFO(entry.get()));
  const char* path = g_desktop_app_info_get_filename(entry.get());
  return InstalledEntry{name ? name : bundleID, path ? path : bundleID};
}

std::optional<QImage> AppCatalogGio::icon(const std::string& bundleID) {
  auto entry = entryFor(bundleID);
  if (!entry) {
    return std::nullopt;
  }
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(entry.get()));  // not ours
  if (!icon) {
    return std::nullopt;
  }
  if (G_IS_FILE_ICON(icon)) {
    std::unique_ptr<char, CDeleter<g_free>> path(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
    return path ? load(QString::fromUtf8(path.get())) : std::nullopt;
  }
  if (G_IS_THEMED_ICON(icon)) {
    for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name) {
      if (auto image = themed(*name)) return image;
    }
  }
  return std::nullopt;
}

const std::vector<std::pair<std::string, std::string>>& AppCatalogGio::startupClasses() {
  // Every installed entry is read to make it: once until they change.
  if (startupClasses_ && startupClassesGeneration_ == generation_) {
    return *startupClasses_;
  }
  startupClasses_.emplace();
  startupClassesGeneration_ = generation_;
  std::unique_ptr<GList, CDeleter<g_list_free>> all(g_app_info_get_all());
  for (GList* item = all.get(); item; item = item->next) {
    auto* info = static_cast<GAppInfo*>(item->data);
    if (G_IS_DESKTOP_APP_INFO(info)) {
      const char* wmClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
      if (auto id = idOf(info); wmClass && id) {
        startupClasses_->emplace_back(wmClass, std::move(*id));
      }
    }
    g_object_unref(info);
  }
  return *startupClasses_;
}

std::optional<std::string> AppCatalogGio::match(const WindowIdentity& window) {
  if (!window.applicationID.empty() && entryFor(window.applicationID)) {
    return window.applicationID;
  }
  if (!window.className.empty() || !window.instance.empty()) {
    for (const auto& [wmClass, id] : startupClasses()) {
      if (window.className == wmClass || window.instance == wmClass) {
        return id;
      }
    }
  }
  for (const auto& candidate : {window.className, lower(window.className), window.instance}) {
    if (!candidate.empty() && entryFor(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool AppCatalogGio::launch(const std::string& bundleID) {
  auto entry = entryFor(bundleID);
  if (!entry) {
    return false;
  }
  if (!launches_) {
    launches_ = std::make_unique<SerialQueue>("zelvo.launch");
  }
  // A GObject's references are atomic: the entry goes to that thread whole.
  launches_->post([entry = std::shared_ptr<GDesktopAppInfo>(entry.release(), g_object_unref), bundleID] {
    ObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    GError* raw = nullptr;
    // No files or URIs: field codes that take them expand to nothing.
    const bool launched = g_app_info_launch(G_APP_INFO(entry.get()), nullptr, context.get(), &raw);
    ErrorPtr error(raw);
    if (!launched) {
      Diag::log("openApp: launch failed for " + bundleID + (error ? std::string(": ") + error->message : ""));
    }
  });
  return true;
}

}  // namespace zelvo
