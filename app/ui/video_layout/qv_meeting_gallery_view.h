#pragma once

#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/ui/video_layout/qv_collection_view_center_flow_layout.h"

class QvDownTitleModel;
class QvMUserModel;
class QvMeetingManager;

// The unpaged gallery: every participant of the meeting manager's users, in
// list order, as a gallery tile in one grid of at most four columns. The
// grid is a box of 900 : k, k by the participant count, fitted into the view
// and centred. It never starts remote video; it stops a participant's when
// the tile stops being displayed (never the local participant's). Nothing
// places it in the meeting window; a host adds it, reports its resizes,
// forwards joins and leaves and takes its menu commands. Main thread.
class QvMeetingGalleryView : public QWidget,
                             private QvCollectionViewDataSource,
                             private QvCollectionViewDelegate {
 public:
  // Row model, participant, 1.
  using GalleryViewDidClick = std::function<void(const std::shared_ptr<QvDownTitleModel>&,
                                                 const std::shared_ptr<QvMUserModel>&, int64_t)>;
  using UserPtr = std::shared_ptr<QvMUserModel>;

  static constexpr double kBoxWidth = 900;
  static constexpr double kTileRatio = 446.0 / 900.0;
  static constexpr double kInitialBoxWidth = 1800;
  static constexpr int64_t kMaxColumns = 4;
  static constexpr int64_t kCommandVideoType = 1;
  static constexpr const char* kItemIdentifier = "QvMeetingGalleryCell";

  explicit QvMeetingGalleryView(QWidget* parent = nullptr);
  explicit QvMeetingGalleryView(QvMeetingManager& manager, QWidget* parent = nullptr);
  ~QvMeetingGalleryView() override;

  // --- The box and tile maths ---
  // k of the 900 : k box for n participants.
  static double boxRatioHeight(int64_t count);
  static int64_t columnCount(int64_t count);
  // The box for a content area: as wide as a relatively tall area, as high
  // as a relatively wide one.
  static QSizeF boxSizeForContentSize(const QSizeF& content, int64_t count);
  // Every tile's size for the stored box width (0: before the first resize).
  static QSizeF tileSize(double collectWidth, int64_t count);
  // The section's insets for the stored box height (0: before the first resize).
  static QMarginsF sectionInset(double collectHeight, int64_t count);
  // Where the box lies in the content area: the box centred; before the
  // first resize 1800 wide, 892 high, its top not above the area's.
  static QRectF boxFrameInContent(const QSizeF& content, double collectWidth, double collectHeight);

  void setupView();
  void reloadGallery();
  // After the view was resized: the box follows the content area's frame
  // now; the size passed is not read.
  void rootViewFrameResizeActionWithFrameSize(const QSizeF& size);

  // --- Participant events (forwarded by the host) ---
  void onRtcUserAdded(const UserPtr& user);
  void onRtcUserRemoved(const UserPtr& user);
  void onRtcUserVideoChanged(const UserPtr& user);
  void onRtcUserAudioChanged(const UserPtr& user);
  void onRtcUserSubstreamChanged(const UserPtr& user);

  void configDownTitleClickWithDownModel(const std::shared_ptr<QvDownTitleModel>& row, const UserPtr& user);
  void setCallbackWithGalleryViewDidClick(GalleryViewDidClick callback) {
    callbackWithGalleryViewDidClick_ = std::move(callback);
  }
  const GalleryViewDidClick& callbackWithGalleryViewDidClick() const { return callbackWithGalleryViewDidClick_; }

  QWidget* collectContentView();
  QvCollectionView* collectionView();
  double collectWidth() const { return collectWidth_; }
  double collectHeight() const { return collectHeight_; }

  // --- Collection data source and delegate ---
  int64_t collectionViewNumberOfItemsInSection(QvCollectionView& view, int64_t section) override;
  std::shared_ptr<platform::ui::CollectionViewItem> collectionViewItemForRepresentedObjectAtIndexPath(
      QvCollectionView& view, const platform::ui::IndexPath& path) override;
  // The tile's own participant stops, whoever stands at its index now.
  void collectionViewDidEndDisplayingItem(QvCollectionView& view, platform::ui::CollectionViewItem& item,
                                          const platform::ui::IndexPath& path) override;
  std::optional<QSizeF> collectionViewLayoutSizeForItemAtIndexPath(QvCollectionView& view,
                                                                  QvCollectionViewFlowLayout& layout,
                                                                  const platform::ui::IndexPath& path) override;
  std::optional<QMarginsF> collectionViewLayoutInsetForSectionAtIndex(QvCollectionView& view,
                                                                     QvCollectionViewFlowLayout& layout,
                                                                     int64_t section) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ContentView;
  void placeBox();
  int64_t userCount() const;

  QvMeetingManager& manager_;
  QPointer<QWidget> collectContentView_;
  QPointer<QvCollectionView> collectionView_;
  std::shared_ptr<QvCollectionViewCenterFlowLayout> layout_;
  double collectWidth_ = 0;
  double collectHeight_ = 0;
  GalleryViewDidClick callbackWithGalleryViewDidClick_;
};
