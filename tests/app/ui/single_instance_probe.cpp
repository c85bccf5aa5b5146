// One start of the application as far as its single-instance claim goes,
// driven by a test through its standard input and output: it prints
// "ready", claims the instance at the socket path given when a line comes
// in, prints its role, then "activated" for every request to come forward,
// and keeps its claim until its standard input ends.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>

#include "app/ui/desktop/single_instance.h"

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Reads up to the end of a line; false at the end of the input.
bool readLine() {
  char byte = 0;
  while (true) {
    const auto got = ::read(STDIN_FILENO, &byte, 1);
    if (got <= 0) return false;
    if (byte == '\n') return true;
  }
}

const char* nameOf(zelvo::ui::SingleInstance::Role role) {
  switch (role) {
    case zelvo::ui::SingleInstance::Role::primary:
      return "primary";
    case zelvo::ui::SingleInstance::Role::secondary:
      return "secondary";
    case zelvo::ui::SingleInstance::Role::failed:
      break;
  }
  return "failed";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) return 2;
  zelvo::ui::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
  QObject::connect(&instance, &zelvo::ui::SingleInstance::activationRequested, [] { say("activated"); });
  say("ready");
  if (!readLine()) return 2;
  say(nameOf(instance.claim()));
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) <= 0) application.quit();
  });
  return application.exec();
}
