// File type icons in a bare X session (no desktop running, so Qt names only the hicolor
// theme, which has no type icons): they come from an installed full theme, one per type.
#include <gtest/gtest.h>

#include <QIcon>
#include <string>

#include "listing/file_types.h"

namespace {

TEST(TypeIcons, ComeFromAFullThemeWhenTheSessionNamesNone) {
  std::string text = ".txt", image = ".png", desc;
  const QIcon textIcon = GetTypeIcon(text, desc);
  const QIcon imageIcon = GetTypeIcon(image, desc);
  ASSERT_FALSE(textIcon.isNull());
  EXPECT_FALSE(textIcon.name().isEmpty()) << "not a theme icon: the built-in unknown one";
  EXPECT_NE(textIcon.name(), imageIcon.name()) << "every type shows the same icon";
  EXPECT_NE(QIcon::themeName(), QStringLiteral("hicolor"));
}

}  // namespace
