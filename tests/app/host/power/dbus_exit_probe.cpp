// Ends with a pending D-Bus call left behind, in one of two ways, for the
// leak check at exit (the test beside it reads how the process ended):
//   qtdbus-own     a pending call's block that QtDBus made and nothing of
//                  this code holds any more, as QtDBus can leave one of its
//                  own at exit;
//   handle-left    a handle of this code's on a pending call, never let go
//                  of.
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

QDBusPendingCall answeredCall() {
  return QDBusPendingCall::fromCompletedCall(
      QDBusMessage::createError(QStringLiteral("org.zelvo.Error.Probe"), QStringLiteral("probe")));
}

// The handle's storage goes without its destructor: the block QtDBus made
// for the call keeps the count the handle held, and no pointer to it stays.
[[gnu::noinline]] void dropQtDBusBlock() {
  auto storage = std::make_unique<std::byte[]>(sizeof(QDBusPendingCall));
  new (storage.get()) QDBusPendingCall(answeredCall());
}

[[gnu::noinline]] void leaveHandle() {
  static_cast<void>(std::make_unique<QDBusPendingCall>(answeredCall()).release());
}

// The leak check reads the stack as it is at exit: a copy of the pointer
// left below it in a register spill must not keep the block reachable.
[[gnu::noinline]] void clearStack() {
  volatile std::byte scratch[16384];
  std::memset(const_cast<std::byte*>(scratch), 0, sizeof scratch);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  if (how == "qtdbus-own") {
    dropQtDBusBlock();
  } else if (how == "handle-left") {
    leaveHandle();
  } else {
    return 2;
  }
  clearStack();
  return 0;
}
