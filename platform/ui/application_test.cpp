#include "platform/ui/application.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QFont>

// Chinese texts must render: the CJK font has to be found and cover them.
TEST(UiApplication, FindsCjkFontCoveringChinese) {
  const QString family = platform::ui::Application::uiFontFamily();
  ASSERT_FALSE(family.isEmpty());
  QFont font(family);
  QFontMetrics metrics(font);
  for (QChar c : QString::fromUtf8("会中程序启动失败")) EXPECT_TRUE(metrics.inFont(c)) << int(c.unicode());
}
