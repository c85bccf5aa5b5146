#include "app/host/composition/computer_name.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QVariant>

#include <fstream>
#include <sstream>

#include <limits.h>
#include <unistd.h>

namespace zelvo {
namespace {

std::optional<std::string> fromHostnamed() {
  auto bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    return std::nullopt;
  }
  QDBusInterface hostnamed(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                           QStringLiteral("org.freedesktop.hostname1"), bus);
  if (!hostnamed.isValid()) {
    return std::nullopt;
  }
  const auto name = hostnamed.property("PrettyHostname").toString().trimmed();
  if (name.isEmpty()) {
    return std::nullopt;
  }
  return name.toStdString();
}

std::optional<std::string> fromMachineInfo() {
  std::ifstream file("/etc/machine-info");
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return prettyHostnameFromMachineInfo(text.str());
}

std::optional<std::string> fromKernel() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return std::nullopt;
  }
  return std::string(name);
}

// One value of a shell-style assignment: quotes removed, backslash escapes
// inside double quotes and outside quotes resolved.
std::string unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        out += c;
      }
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (quote == '"' && c == '"') {
      quote = 0;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> prettyHostnameFromMachineInfo(std::string_view text) {
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.substr(0, key.size()) == key) {
      // The last assignment wins, as in the shell.
      found = unquoted(trimmed(line.substr(key.size())));
    }
  }
  if (found && trimmed(*found).empty()) {
    return std::nullopt;
  }
  return found;
}

std::string computerName() {
  if (auto name = fromHostnamed()) {
    return *name;
  }
  if (auto name = fromMachineInfo()) {
    return *name;
  }
  if (auto name = fromKernel()) {
    return *name;
  }
  return "Computer";
}

}  // namespace zelvo
