/*
 * Turns clicks, hovers and slider moves in the pane into calls on one QvMeetingManager, and shows
 * what comes back as labels, bars and button images. User input arrives through the Action and
 * ClickText handlers, while device changes and test levels are pushed in from outside through
 * public methods. The device half keeps the lists, labels, menus and test flags; the options half
 * keeps three flags that start from stored settings. The getters expose the built widgets so that
 * a caller can read their state or drive them directly.
 */
#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class NSLabel;
class QvIMPopMenuView;
class QvIMTagView;
class QvMDeviceModel;
class QvMeetingManager;
namespace platform::ui {
class Box;
class Button;
class ImageView;
class ScrollView;
class TrackingArea;
}  // namespace platform::ui

// The settings window's audio pane: microphone and speaker choice, their
// tests with level bars, the volumes and the audio-processing options.
// Made anew each time the audio tab is shown. Main thread only.
class QvIMSettingMicView : public QWidget {
 public:
  explicit QvIMSettingMicView(QWidget* parent = nullptr);
  ~QvIMSettingMicView() override;
  QvIMSettingMicView(const QvIMSettingMicView&) = delete;
  QvIMSettingMicView& operator=(const QvIMSettingMicView&) = delete;

  // Stops the microphone and the speaker test, whichever runs.
  void stopAllTests();
  // The device lists changed: the labels and an open menu follow.
  void onDeviceChange();
  // The running tests' levels, 0 to 100.
  void onRtcTestMicVolume(uint32_t volume);
  void onRtcTestSpeakerVolume(uint32_t volume);

  // --- Construction details (audio pane) ---

  static constexpr int kWidth = 520;
  static constexpr int kHeight = 560;
  // The scrolled content is this much taller than the pane, collapsed and
  // with the more settings shown.
  static constexpr int kContentExtra = 105;
  // The content is 560 + 105 = 665 high when collapsed and 560 + 143 = 703 when expanded, so
  // opening the further settings adds 38 to its height.
  static constexpr int kContentExtraExpanded = 143;
  // The handlers that take a recognizerState act on this value; given 2, a click not yet ended,
  // showMicroListAction and modeChangeClickText do nothing.
  static constexpr int kGestureRecognizerStateEnded = 3;

  static constexpr const char* kTestMicroTitle = "检测麦克风";
  static constexpr const char* kTestSpeakerTitle = "检测扬声器";
  static constexpr const char* kStopTitle = "停止";
  // These two texts are both the row titles of the level menu and the text of the label in the
  // level box, so the label and the checked row read alike.
  static constexpr const char* kLevelLow = "低（有微弱背景噪音时使用）";
  static constexpr const char* kLevelHigh = "高（有明显背景噪音时使用）";
  static constexpr const char* kImageRadioOn = "qvim_set_circle_select";
  static constexpr const char* kImageRadioOff = "qvim_set_circle_unselect";
  // The check images show the inverse of the refuse flags: refuseGainState_ false gives the
  // checked image.
  static constexpr const char* kImageCheckOn = "qvim_set_rect_select";
  static constexpr const char* kImageCheckOff = "qvim_set_rect_unselect";
  static constexpr const char* kImageAttention = "qvim_set_attention";
  static constexpr const char* kImageAttentionHigh = "qvim_set_attention_high";
  static constexpr const char* kHoverColor = "1E64FF";

  // The event a slider's action sees.
  enum class SliderEvent { kLeftMouseDown, kLeftMouseDragged, kLeftMouseUp, kOther };

  // A level bar over 0 … 1.
  class LevelBar : public QProgressBar {
   public:
    // QProgressBar stores an int, so the level is held in ten-thousandths: a stored 3700 reads
    // back as 0.37.
    static constexpr int kSteps = 10000;
    explicit LevelBar(QWidget* parent = nullptr);
    void setDoubleValue(double value);
    double doubleValue() const { return static_cast<double>(value()) / kSteps; }
  };

  // A small linear slider over 0 … 1 that tells its action which mouse event
  // moved it.
  class VolumeSlider : public QSlider {
   public:
    static constexpr int kSteps = 10000;
    explicit VolumeSlider(QWidget* parent = nullptr);
    double doubleValue() const { return static_cast<double>(value()) / kSteps; }
    void setDoubleValue(double value);
    // Holds a single action, so a second call replaces the first. The action is told the kind of
    // event but not the new position, which the receiver reads through doubleValue().
    void setAction(std::function<void(SliderEvent)> action) { action_ = std::move(action); }

   protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

   private:
    void moveTo(double x);
    // Empty until setAction is called, and calling an empty std::function throws, so it has to be
    // tested before use.
    std::function<void(SliderEvent)> action_;
  };

  // For a window (or a test) whose bridge is not the process-wide one.
  explicit QvIMSettingMicView(QvMeetingManager& manager, QWidget* parent = nullptr);

  // The image a button or image view was last given (the name, found or not).
  static QString imageNameOf(const QWidget* view);

  // Device half.
  void showMicroListAction(int recognizerState);
  void showSpeakerListAction(int recognizerState);
  // Toggles on micDetectFlag_: a second call stops the test, restores the title and empties the
  // bar. Without a named current microphone no test starts and the flag stays false.
  void checkMicroAction();
  // Starts even when no current speaker is known, unlike checkMicroAction.
  void checkSpeakerAction();
  // The volume goes to the bridge for kLeftMouseDown and kLeftMouseUp; the drag between them moves
  // the knob without sending.
  void checkMicroVolumeAction(SliderEvent event);
  void checkSpeakerVolumeAction(SliderEvent event);
  // The announcement names the device in use after the refresh, not the one that was picked, so a
  // failed switch reports the old device. Filling the label while the pane is built shows no
  // toast.
  void refreshCurrentMicrophoneLable(bool announce);
  void refreshCurrentSpeakerLable(bool announce);
  // The area pointer tells which widget is meant: frame areas colour a box border and set the hand
  // cursor, hint areas swap an icon's image. The level box's area is ignored while music mode is
  // on.
  void mouseEntered(platform::ui::TrackingArea* area);
  void mouseExited(platform::ui::TrackingArea* area);

  const std::vector<std::shared_ptr<QvMDeviceModel>>& micArr() const { return micArr_; }
  const std::vector<std::shared_ptr<QvMDeviceModel>>& speakerArr() const { return speakerArr_; }
  NSLabel* currentMicro() const { return currentMicro_; }
  NSLabel* currentSpeaker() const { return currentSpeaker_; }
  QvIMTagView* tagView() const { return tagView_; }
  platform::ui::Box* microView() const { return microView_; }
  platform::ui::Box* speakerView() const { return speakerView_; }
  platform::ui::Button* checkMicro() const { return checkMicro_; }
  platform::ui::Button* checkSpeaker() const { return checkSpeaker_; }
  // The rounded frames around the test buttons.
  platform::ui::Box* checkMicroBox() const { return checkMicroBox_; }
  platform::ui::Box* checkSpeakerBox() const { return checkSpeakerBox_; }
  platform::ui::TrackingArea* microVArea() const { return microVArea_; }
  platform::ui::TrackingArea* speakerVArea() const { return speakerVArea_; }
  platform::ui::TrackingArea* microArea() const { return microArea_; }
  platform::ui::TrackingArea* speakerArea() const { return speakerArea_; }
  LevelBar* microProgress() const { return microProgress_; }
  LevelBar* speakerProgress() const { return speakerProgress_; }
  VolumeSlider* microVolumeSlider() const { return microVolumeSlider_; }
  VolumeSlider* speakerVolumeSlider() const { return speakerVolumeSlider_; }
  // Stays true after stopAllTests(), which stops the bridge's test but leaves the pane's own flag
  // and button title as they were.
  bool micDetectFlag() const { return micDetectFlag_; }
  bool speakerDetectFlag() const { return speakerDetectFlag_; }
  // Null before the first opening and again once the menu has closed.
  QvIMPopMenuView* microPopMenu() const { return microPopMenu_; }
  QvIMPopMenuView* speakerPopMenu() const { return speakerPopMenu_; }
  platform::ui::ScrollView* scrollView() const { return scrollView_; }
  QWidget* mainView() const { return mainView_; }

  // --- Audio processing options ---

  void modeChangeAction();
  void modeChangeClickText(int recognizerState);
  void backChangeAction();
  void backChangeClickText(int recognizerState);
  void showBackListAction(int recognizerState);
  // Goes one way: moreSetView_ is hidden, moreSetDetailView_ is shown and the scrolled content
  // grows.
  void showMoreDetailAction(int recognizerState);
  void gainChangeAction();
  void gainChangeClickText(int recognizerState);
  void receiveChangeAction();
  void receiveChangeClickText(int recognizerState);

  // True means background noise suppression is selected, false means music mode; a single flag
  // keeps the two choices exclusive.
  bool backState() const { return backState_; }
  bool refuseGainState() const { return refuseGainState_; }
  bool refuseReceiveState() const { return refuseReceiveState_; }
  platform::ui::Button* modeBtn() const { return modeBtn_; }
  platform::ui::Button* backBtn() const { return backBtn_; }
  platform::ui::ImageView* modeAttention() const { return modeAttention_; }
  platform::ui::ImageView* backAttention() const { return backAttention_; }
  platform::ui::ImageView* gainAttention() const { return gainAttention_; }
  platform::ui::ImageView* receiveAttention() const { return receiveAttention_; }
  platform::ui::TrackingArea* modeArea() const { return modeArea_; }
  platform::ui::TrackingArea* backArea() const { return backArea_; }
  platform::ui::TrackingArea* gainArea() const { return gainArea_; }
  platform::ui::TrackingArea* receiveArea() const { return receiveArea_; }
  platform::ui::Box* backView() const { return backView_; }
  platform::ui::TrackingArea* backVArea() const { return backVArea_; }
  NSLabel* backSelectLabel() const { return backSelectLabel_; }
  QvIMPopMenuView* backPopMenu() const { return backPopMenu_; }
  QWidget* moreSetView() const { return moreSetView_; }
  QWidget* moreSetDetailView() const { return moreSetDetailView_; }
  platform::ui::Button* gainBtn() const { return gainBtn_; }
  platform::ui::Button* receiveBtn() const { return receiveBtn_; }

 private:
  void loadData();
  void setupSubviews();
  void setupOptions(int top);
  void showDeviceMenu(bool micro);
  void selectDevice(bool micro, long index);
  void dealWithBackNoiseStateChange();
  void showTestTitle(platform::ui::Button* button, const char* title);
  void __startMicTest();
  void __stopMicTest();
  void __startSpeakerTest();
  void __stopSpeakerTest();

  // A reference, so the manager has to outlive the pane.
  QvMeetingManager& manager_;
  // Menu callbacks and bridge completions may outlive the pane.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::vector<std::shared_ptr<QvMDeviceModel>> micArr_;
  std::vector<std::shared_ptr<QvMDeviceModel>> speakerArr_;
  NSLabel* currentMicro_ = nullptr;
  NSLabel* currentSpeaker_ = nullptr;
  QvIMTagView* tagView_ = nullptr;
  platform::ui::Box* microView_ = nullptr;
  platform::ui::Box* speakerView_ = nullptr;
  platform::ui::TrackingArea* microVArea_ = nullptr;
  platform::ui::TrackingArea* speakerVArea_ = nullptr;
  platform::ui::Box* checkMicroBox_ = nullptr;
  platform::ui::Box* checkSpeakerBox_ = nullptr;
  platform::ui::Button* checkMicro_ = nullptr;
  platform::ui::Button* checkSpeaker_ = nullptr;
  platform::ui::TrackingArea* microArea_ = nullptr;
  platform::ui::TrackingArea* speakerArea_ = nullptr;
  LevelBar* microProgress_ = nullptr;
  LevelBar* speakerProgress_ = nullptr;
  VolumeSlider* microVolumeSlider_ = nullptr;
  VolumeSlider* speakerVolumeSlider_ = nullptr;
  bool micDetectFlag_ = false;
  bool speakerDetectFlag_ = false;
  // QPointer turns null when Qt deletes the menu, so a closed menu leaves no dangling pointer
  // here.
  QPointer<QvIMPopMenuView> microPopMenu_;
  QPointer<QvIMPopMenuView> speakerPopMenu_;
  platform::ui::ScrollView* scrollView_ = nullptr;
  QWidget* mainView_ = nullptr;

  bool backState_ = true;
  bool refuseGainState_ = false;
  bool refuseReceiveState_ = false;
  platform::ui::Button* modeBtn_ = nullptr;
  platform::ui::Button* backBtn_ = nullptr;
  platform::ui::ImageView* modeAttention_ = nullptr;
  platform::ui::ImageView* backAttention_ = nullptr;
  platform::ui::ImageView* gainAttention_ = nullptr;
  platform::ui::ImageView* receiveAttention_ = nullptr;
  platform::ui::TrackingArea* modeArea_ = nullptr;
  platform::ui::TrackingArea* backArea_ = nullptr;
  platform::ui::TrackingArea* gainArea_ = nullptr;
  platform::ui::TrackingArea* receiveArea_ = nullptr;
  platform::ui::Box* backView_ = nullptr;
  platform::ui::TrackingArea* backVArea_ = nullptr;
  NSLabel* backSelectLabel_ = nullptr;
  // Unlike the device menus, the last level menu is kept after a choice, so a non-null pointer
  // does not mean that it is open.
  QPointer<QvIMPopMenuView> backPopMenu_;
  QWidget* moreSetView_ = nullptr;
  QWidget* moreSetDetailView_ = nullptr;
  platform::ui::Button* gainBtn_ = nullptr;
  platform::ui::Button* receiveBtn_ = nullptr;
};
