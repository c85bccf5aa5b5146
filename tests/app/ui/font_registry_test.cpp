/*
 * Registers real font files from a temporary folder with two faces left out, then checks the
 * returned list, the log and how the fonts resolve. The log capture has to exist before the
 * registration, which writes the lines it looks for.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>

#include "app/ui/theme/font_faces.h"
#include "app/ui/theme/font_registry.h"
#include "tests/support/captured_log.h"

namespace zelvo::ui {
namespace {

// The faces that scripts/setup unpacked, copied into a folder the test
// shapes (some missing).
QString fontSource() { return QStringLiteral(ZELVO_TEST_FONT_DIR); }

TEST(FontRegistry, RegistersTheFacesAndSkipsMissingOnes) {
  const QString regular = QDir(fontSource()).filePath("Geist-Regular.ttf");
  // The faces are fetched by a script, so a checkout without them skips the test instead of
  // failing it.
  if (!QFile::exists(regular)) {
    GTEST_SKIP() << regular.toStdString() << " is missing: run scripts/setup to fetch the Geist faces";
  }
  QTemporaryDir folder;
  for (const QString& face : shippedFaces()) {
    if (face == "Geist-Black" || face == "GeistMono-Medium") continue;
    ASSERT_TRUE(QFile::copy(QDir(fontSource()).filePath(face + ".ttf"), folder.filePath(face + ".ttf")));
  }
  CapturedLog log;
  // The first folder does not exist, so the faces must be found in the second.
  const QStringList registered = registerFonts({folder.filePath("nowhere"), folder.path()});
  EXPECT_EQ(registered,
            (QStringList{"Geist-Regular", "Geist-Medium", "Geist-SemiBold", "Geist-Bold", "GeistMono-Regular"}));
  const std::string lines = log.text();
  EXPECT_NE(lines.find("font Geist-Black not found"), std::string::npos) << lines;
  EXPECT_NE(lines.find("font GeistMono-Medium not found"), std::string::npos) << lines;

  // Faces resolve by family and weight.
  EXPECT_TRUE(QFontDatabase::families().contains("Geist"));
  // QFontInfo reports the font really used, so a silent fallback to another family would show
  // here.
  const QFontInfo semibold(fontForFace("Geist-SemiBold", 15));
  EXPECT_EQ(semibold.family(), "Geist");
  EXPECT_EQ(semibold.styleName(), "SemiBold");
  const QFontInfo mono(fontForFace("GeistMono-Regular", 12));
  EXPECT_EQ(mono.family(), "Geist Mono");
}

}  // namespace
}  // namespace zelvo::ui
