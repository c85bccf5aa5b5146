// Builds the desktop fixture and points GIO at it before anything reads the
// XDG folders, then runs the tests in a QGuiApplication (offscreen: the
// tests make their own X connections).
#include "tests/app/host/apps/desktop_fixture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <QGuiApplication>
#include <QImage>

#include <fstream>
#include <memory>
#include <string>

namespace zelvo::testing {

std::filesystem::path& root() {
  static std::filesystem::path path;
  return path;
}

namespace {

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void build(const std::filesystem::path& dir) {
  const auto data = dir / "data";
  const auto apps = data / "applications";
  const std::string writer = (dir / "writer.sh").string();
  // Records its arguments, one a line, in marker-<first argument>.
  write(writer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.string() + "/marker-$1\"\n");
  std::filesystem::permissions(writer, std::filesystem::perms::owner_all);

  write(apps / "org.zelvo.FixtureEditor.desktop",
        "[Desktop Entry]\nType=Application\nName=Fixture Editor\nExec=" + writer +
            " editor %U %f\nIcon=zelvo-fixture-editor\nStartupWMClass=ZelvoFixtureEditor\n");
  QImage green(48, 48, QImage::Format_ARGB32);
  green.fill(Qt::green);
  std::filesystem::create_directories(data / "icons/hicolor/48x48/apps");
  green.save(QString::fromStdString((data / "icons/hicolor/48x48/apps/zelvo-fixture-editor.png").string()));

  QImage blue(20, 20, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  const auto notesIcon = dir / "notes-icon.png";
  blue.save(QString::fromStdString(notesIcon.string()));
  write(apps / "org.zelvo.FixtureNotes.desktop", "[Desktop Entry]\nType=Application\nName=Fixture Notes\nExec=" +
                                                     writer + " notes\nIcon=" + notesIcon.string() + "\n");

  // Shell syntax that a shell would run; GIO must hand it over as text.
  write(apps / "org.zelvo.FixtureShell.desktop",
        "[Desktop Entry]\nType=Application\nName=Fixture Shell\nExec=" + writer + " shell \"$(touch " +
            (dir / "pwned").string() + ")\" ; touch " + (dir / "pwned2").string() + " `touch " +
            (dir / "pwned3").string() + "`\n");
  write(apps / "org.zelvo.FixtureHidden.desktop",
        "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\nExec=" + writer + " hidden\n");
  // Adds a line to "launches" each time it starts.
  const std::string counter = (dir / "counter.sh").string();
  write(counter, "#!/bin/sh\necho started >> \"" + (dir / "launches").string() + "\"\n");
  std::filesystem::permissions(counter, std::filesystem::perms::owner_all);
  write(apps / "org.zelvo.FixtureCounter.desktop",
        "[Desktop Entry]\nType=Application\nName=Fixture Counter\nExec=" + counter + "\n");
  // Its themed icon is installed only by a test.
  write(apps / "org.zelvo.FixtureLater.desktop",
        "[Desktop Entry]\nType=Application\nName=Fixture Later\nExec=" + writer + " later\nIcon=zelvo-fixture-later\n");

  // One of the showcase roles, so the showcase list has something real.
  write(apps / "org.gnome.TextEditor.desktop",
        "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=" + writer + " texteditor\n");
}

}  // namespace

void buildDesktopFixture(const std::filesystem::path& dir) { build(dir); }

const std::filesystem::path& desktopFixture() { return root(); }

}  // namespace zelvo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  zelvo::TempFolder folder;
  zelvo::testing::root() = folder.path();
  setenv("XDG_DATA_DIRS", (folder.path() / "data").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder.path() / "home-data").c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  zelvo::testing::buildDesktopFixture(folder.path());
  return RUN_ALL_TESTS();
}
