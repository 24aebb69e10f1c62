/*
 * Tests small kit pieces one by one: colour parsing and palette, the frame setters, the one-line
 * label, the loading view, the audio warning and the saving alert. The groups share no state, so
 * each can be read or changed alone. Colour and frame cases are tables of rows, each row a name,
 * an input and the expected value. Positions in the view tests are spelled out as sums, to show
 * which offsets they come from.
 */
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_extension.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "app/ui/kit/wait_saving_alert.h"
#include "platform/ui/box.h"
#include "platform/ui/image_view.h"

#include "app/ui/kit/kit_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

namespace {

struct ColorCase {
  const char* name;
  QString text;
  QColor expected;
};

class ColorFromStringTest : public testing::TestWithParam<ColorCase> {};

// Compares rgba(), the packed 8-bit channels with alpha, so a lost or wrong alpha fails as well.
TEST_P(ColorFromStringTest, ReadsRgbAndOptionalAlpha) {
  EXPECT_EQ(QvIMColor::_qvColorFromString(GetParam().text).rgba(), GetParam().expected.rgba());
}

// Digits are read in pairs: 1e, 64, ff give 30, 100, 255, and a fourth pair 80 gives alpha 128. A
// lone seventh digit makes no pair and is ignored. With 0X left in place the pairs shift: 0X
// counts as 0, then 30 and 100 follow.
INSTANTIATE_TEST_SUITE_P(
    Rows, ColorFromStringTest,
    testing::Values(ColorCase{"SixDigitsOpaque", "1e64ff", QColor(30, 100, 255)},
                    ColorCase{"UpperCaseWithPrefixAndAlpha", "0x1E64FF80", QColor(30, 100, 255, 128)},
                    ColorCase{"SevenDigitsIgnoreTheSeventh", "1e64ff8", QColor(30, 100, 255)},
                    ColorCase{"UpperCasePrefixIsNotRemoved", "0X1e64ff", QColor(0, 30, 100)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QvIMColor, PaletteHoldsHexAndGreyColours) {
  EXPECT_EQ(QvIMColor::_ff7700(), QColor(0xff, 0x77, 0x00));
  EXPECT_EQ(QvIMColor::_ffc229(), QColor(0xff, 0xc2, 0x29));
  EXPECT_EQ(QvIMColor::_ff4754(), QColor(0xff, 0x47, 0x54));
  // QColor stores channels as integers, so 0.86 does not read back exactly; a colour built from
  // the same value carries the same rounding.
  EXPECT_DOUBLE_EQ(QvIMColor::_black086().alphaF(), QColor::fromRgbF(0, 0, 0, 0.86).alphaF());
  EXPECT_EQ(QvIMColor::_white088().red(), 255);
}

struct GeometryCase {
  const char* name;
  // A plain function pointer, so each row can name the static setter it tries.
  void (*set)(QWidget*, double);
  double value;
  QRectF expected;  // bottom-left frame after the change
};

class QvIMExtensionTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(QvIMExtensionTest, SetterChangesOneValueAndKeepsTheRest) {
  QWidget parent;
  parent.resize(400, 300);
  QWidget view(&parent);
  // Every row starts from the frame (10, 20, 30, 40), so an expected value that differs from it
  // was moved by the setter.
  QvIMExtension::setQvm_origin(&view, QPointF(10, 20));
  QvIMExtension::setQvm_size(&view, QSizeF(30, 40));
  GetParam().set(&view, GetParam().value);
  EXPECT_EQ(QRectF(QvIMExtension::qvm_origin(&view), QvIMExtension::qvm_size(&view)), GetParam().expected);
}

// Right 100 less width 30 gives x 70. Bottom 100 less height 40 gives y 60, so here bottom is the
// edge at the larger y and top is the origin's y. The centre setters take off half the size: 50 -
// 15 = 35 and 50 - 20 = 30.
INSTANTIATE_TEST_SUITE_P(
    Rows, QvIMExtensionTest,
    testing::Values(GeometryCase{"RightMovesOriginKeepsWidth", QvIMExtension::setQvm_right, 100, QRectF(70, 20, 30, 40)},
                    GeometryCase{"BottomIsOriginPlusHeight", QvIMExtension::setQvm_bottom, 100, QRectF(10, 60, 30, 40)},
                    GeometryCase{"TopIsOriginY", QvIMExtension::setQvm_top, 5, QRectF(10, 5, 30, 40)},
                    GeometryCase{"CenterX", QvIMExtension::setQvm_centerX, 50, QRectF(35, 20, 30, 40)},
                    GeometryCase{"CenterY", QvIMExtension::setQvm_centerY, 50, QRectF(10, 30, 30, 40)},
                    GeometryCase{"WidthKeepsOrigin", QvIMExtension::setQvm_width, 99, QRectF(10, 20, 99, 40)},
                    GeometryCase{"HeightKeepsOrigin", QvIMExtension::setQvm_height, 99, QRectF(10, 20, 30, 99)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NSLabel, IsAnInertOneLineLabel) {
  NSLabel label;
  label.setText(QString());
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_FALSE(label.isEnabled());
  EXPECT_FALSE(label.drawsBackground());
  EXPECT_EQ(label.maximumNumberOfLines(), 1);
  label.setText(QStringLiteral("这是一个很长很长很长很长很长很长的标签"));
  // Too narrow for the text: it must be cut at the tail and not wrap, so the line count stays 1.
  label.resize(50, 20);
  EXPECT_TRUE(label.isTruncated());
  EXPECT_EQ(label.lineCount(50), 1);
}

TEST(QvIMLoadingView, LaysImageAndTextAroundTheCentre) {
  QWidget window;
  window.resize(940, 680);
  window.show();
  auto* loading = new QvIMLoadingView;
  loading->setParent(&window);
  loading->setGeometry(window.rect());
  loading->show();
  EXPECT_EQ(loading->fillColor(), QColor(Qt::black));
  EXPECT_EQ(loading->imageView()->geometry(), QRect((940 - 27) / 2, 340 - 5 - 20, 27, 20));
  EXPECT_EQ(loading->label()->geometry().top(), 340 - 5 + 16);
  EXPECT_EQ(loading->label()->geometry().height(), 14);
  EXPECT_EQ(loading->label()->text(), QStringLiteral("正在进入会议"));
  loading->dismissSelf();
  // Checked straight after the call, with no event loop run in between, so the view has to leave
  // its parent at once.
  EXPECT_TRUE(childViewsOf<QvIMLoadingView>(window).empty());
  QvIMLoadingView detached;
  detached.dismissSelf();  // in no view: nothing
}

TEST(QvIMAudioWrongView, CardTextAndArrowAtTheirPlaces) {
  QvIMAudioWrongView view;
  view.resize(240, 44);
  // Qt holds back the resize event of a hidden widget until it is shown, and the children are
  // placed in that event.
  view.show();
  EXPECT_EQ(view.card()->geometry(), QRect(0, 0, 240, 36));
  EXPECT_EQ(view.card()->fillColor(), QColor(0x00, 0x7A, 0xFF));
  EXPECT_EQ(view.label()->geometry(), QRect(0, 10, 240, 16));
  // The view's 44 is the card's 36 plus the arrow's 8, so the arrow touches the card's lower edge.
  EXPECT_EQ(view.arrow()->geometry(), QRect(18, 36, 24, 8));
  EXPECT_EQ(view.label()->text(), QStringLiteral("音频传输异常，请尝试切换或重启麦克风"));
}

TEST(WaitSavingAlert, SharedIsNone) { EXPECT_EQ(WaitSavingAlert::shared(), nullptr); }

}  // namespace
