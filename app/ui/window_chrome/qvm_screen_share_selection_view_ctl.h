#pragma once

#include "platform/ui/collection_view.h"
#include "platform/ui/view_controller.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

class NSLabel;
class QvMScreenShareModel;
namespace platform::ui {
class Box;
class Button;
class ImageView;
class ScrollView;
}  // namespace platform::ui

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
class QvMScreenShareSelectionViewCtl : public platform::ui::ViewController,
                                       public platform::ui::CollectionViewDataSource,
                                       public platform::ui::CollectionViewDelegate {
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
  static constexpr int kTitleHeight = 48;
  static constexpr int kTipHeight = 32;
  static constexpr int kBottomHeight = 76;
  static constexpr double kSeparatorHeight = 0.5;
  static constexpr int kCloseSize = 44;
  static constexpr int kCloseTrailing = 4;
  static constexpr int kLabelWidth = 200;
  static constexpr int kLabelHeight = 30;
  static constexpr double kTitleFont = 16;
  static constexpr double kTipFont = 12;
  static constexpr double kSureFont = 14;
  static constexpr int kSureWidth = 120;
  static constexpr int kSureHeight = 36;
  static constexpr int kSureTrailing = 24;
  static constexpr int kGridSide = 24;
  static constexpr int kGridTop = 12;
  static constexpr int kItemSpacing = 16;
  static constexpr int kLineSpacing = 12;
  static constexpr const char* kTitleText = "选择共享内容";
  static constexpr const char* kTipText = "如您需要共享PPT，请选择【桌面】发起共享 ";
  static constexpr const char* kSureText = "确认共享";
  static constexpr const char* kDesktopFormat = "桌面%1";
  static constexpr const char* kCloseImage = "qvim_screen_share_close";

  platform::ui::CollectionView* collectionView() const { return collectionView_.data(); }
  platform::ui::ScrollView* collectionScrollView() const { return scrollView_; }
  platform::ui::Button* sureBtn() const { return sureBtn_; }
  QWidget* titleHolder() const { return titleHolder_; }
  QWidget* shareTipHolder() const { return shareTipHolder_; }
  NSLabel* titleLbl() const { return titleLbl_; }
  NSLabel* shareTipLbl() const { return shareTipLbl_; }
  platform::ui::ImageView* closeBtn() const { return closeBtn_; }
  QWidget* bottomSeperator() const { return bottomSeperator_; }

  // Collection view data source and delegate.
  int64_t numberOfSectionsInCollectionView(platform::ui::CollectionView& view) override;
  int64_t collectionViewNumberOfItemsInSection(platform::ui::CollectionView& view, int64_t section) override;
  std::shared_ptr<platform::ui::CollectionViewItem> collectionViewItemForIndexPath(
      platform::ui::CollectionView& view, const platform::ui::IndexPath& path) override;
  void collectionViewDidSelectItemsAtIndexPaths(platform::ui::CollectionView& view,
                                                const std::set<platform::ui::IndexPath>& paths) override;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void setupSubviews();

  platform::ui::Box* root_ = nullptr;
  QWidget* titleHolder_ = nullptr;
  QWidget* shareTipHolder_ = nullptr;
  NSLabel* titleLbl_ = nullptr;
  NSLabel* shareTipLbl_ = nullptr;
  platform::ui::ImageView* closeBtn_ = nullptr;
  platform::ui::ScrollView* scrollView_ = nullptr;
  // The one view touched after set-up; it goes with the window it is in.
  QPointer<platform::ui::CollectionView> collectionView_;
  platform::ui::Button* sureBtn_ = nullptr;
  QWidget* bottomSeperator_ = nullptr;
  std::weak_ptr<QvMScreenShareSelectionViewCtlDelegate> actionDelegate_;
  Sources sources_;
  Sources firstArray_;
  Sources secondArray_;
  int64_t lastSection_ = 0;
  int64_t lastRow_ = 0;
};
