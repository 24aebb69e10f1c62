#pragma once

#include <QWidget>

#include <cstdint>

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
};
