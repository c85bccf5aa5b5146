# Every third-party dependency is found here once, as an imported target,
# so that the libraries only name targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(Boost 1.81.0 EXACT REQUIRED COMPONENTS json url CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)

# Platform libraries: only the app/ tree links these.
pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)
pkg_check_modules(DBUS IMPORTED_TARGET dbus-1)
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
pkg_check_modules(XCB IMPORTED_TARGET
  xcb xcb-shm xcb-randr xcb-xtest xcb-xfixes xcb-damage xcb-screensaver xcb-dpms xcb-xkb)
pkg_check_modules(XRANDR IMPORTED_TARGET xrandr x11)
pkg_check_modules(FFMPEG IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(TURBOJPEG IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PULSE IMPORTED_TARGET libpulse)
pkg_check_modules(GIO IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(QRENCODE IMPORTED_TARGET libqrencode)
