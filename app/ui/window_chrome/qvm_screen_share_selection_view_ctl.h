#pragma once

#include "platform/ui/view_controller.h"

#include <cstdint>
#include <memory>
#include <vector>

class QvMScreenShareModel;

// Told the source the user confirmed. Optional: the sheet asks respondsTo first.
class QvMScreenShareSelectionViewCtlDelegate {
 public:
  virtual ~QvMScreenShareSelectionViewCtlDelegate() = default;
  virtual bool respondsToDidSelectSource() const { return false; }
  virtual void qvmScreenShareSeleCtlDidSelectSource(const std::shared_ptr<QvMScreenShareModel>& /*source*/) {}
};

// The 680 x 480 sheet "选择共享内容": the desktops, then the windows, one
// tile each; one tile selected at a time; "确认共享" hands the selected
// source to the delegate and leaves closing the sheet to it. Main thread only.
class QvMScreenShareSelectionViewCtl : public platform::ui::ViewController {
 public:
  using Sources = std::vector<std::shared_ptr<QvMScreenShareModel>>;
  static constexpr int kWidth = 680;
  static constexpr int kHeight = 480;

  static std::shared_ptr<QvMScreenShareSelectionViewCtl> create();
  ~QvMScreenShareSelectionViewCtl() override;

  std::shared_ptr<QvMScreenShareSelectionViewCtlDelegate> actionDelegate() const { return actionDelegate_.lock(); }
  void setActionDelegate(const std::shared_ptr<QvMScreenShareSelectionViewCtlDelegate>& delegate) {
    actionDelegate_ = delegate;
  }

  // Stores the list, selects section 0 row 0, renames and groups the
  // sources and reloads the tiles.
  void setSources(const Sources& sources);
  const Sources& sources() const { return sources_; }
  const Sources& firstArray() const { return firstArray_; }
  const Sources& secondArray() const { return secondArray_; }
  int64_t lastSection() const { return lastSection_; }
  int64_t lastRow() const { return lastRow_; }

  // The confirm button's action.
  void sureShareAction();
  // The close image's action: dismisses without telling the delegate.
  void onClose();

  // --- Construction details (picker) ---

 private:
  std::weak_ptr<QvMScreenShareSelectionViewCtlDelegate> actionDelegate_;
  Sources sources_;
  Sources firstArray_;
  Sources secondArray_;
  int64_t lastSection_ = 0;
  int64_t lastRow_ = 0;
};
