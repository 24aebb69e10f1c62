#include "app/ui/window_chrome/qvm_screen_share_selection_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/window_chrome/qvim_collection_first_item.h"
#include "app/ui/window_chrome/qvim_screen_share_item_cell.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

#include <QDebug>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

using platform::ui::systemFont;

namespace qvm_share_pick {

// A line thinner than a pixel: the view is one pixel high and fills only its
// lower part, so the line's bottom edge sits on the view's.
class HairLine final : public QWidget {
 public:
  HairLine(double thickness, const QColor& color, QWidget* parent)
      : QWidget(parent), thickness_(thickness), color_(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  double thickness() const { return thickness_; }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, height() - thickness_, width(), thickness_), color_);
  }

 private:
  double thickness_;
  QColor color_;
};

// Drawn while the resources lack the artwork: a light cross.
QPixmap closeImage() {
  QPixmap image = platform::ui::imageNamed(QString::fromLatin1(QvMScreenShareSelectionViewCtl::kCloseImage));
  if (!image.isNull()) return image;
  constexpr int kSide = QvMScreenShareSelectionViewCtl::kCloseSize;
  image = QPixmap(kSide, kSide);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1.6, Qt::SolidLine, Qt::RoundCap));
  constexpr double kArm = 6;
  const QPointF centre(kSide / 2.0, kSide / 2.0);
  painter.drawLine(centre + QPointF(-kArm, -kArm), centre + QPointF(kArm, kArm));
  painter.drawLine(centre + QPointF(-kArm, kArm), centre + QPointF(kArm, -kArm));
  return image;
}

// A label of at least the 200 x 30 it is made with, centred in its holder;
// wider when the text needs it, so the hint is never cut.
void centreLabel(NSLabel* label, const QWidget* holder) {
  const int width = std::max(QvMScreenShareSelectionViewCtl::kLabelWidth, label->sizeHint().width());
  const int height = QvMScreenShareSelectionViewCtl::kLabelHeight;
  label->setGeometry((holder->width() - width) / 2, (holder->height() - height) / 2, width, height);
}

}  // namespace qvm_share_pick

std::shared_ptr<QvMScreenShareSelectionViewCtl> QvMScreenShareSelectionViewCtl::create() {
  return std::make_shared<QvMScreenShareSelectionViewCtl>();
}

QvMScreenShareSelectionViewCtl::~QvMScreenShareSelectionViewCtl() {
  // The grid outlives this controller until its view is deleted.
  if (collectionView_) {
    collectionView_->setDataSource(nullptr);
    collectionView_->setDelegate(nullptr);
  }
  qInfo().noquote() << QStringLiteral("-[QvMScreenShareSelectionViewCtl dealloc]");
}

QWidget* QvMScreenShareSelectionViewCtl::loadView() {
  root_ = new platform::ui::Box;
  root_->resize(kWidth, kHeight);
  return root_;
}

void QvMScreenShareSelectionViewCtl::viewDidLoad() {
  setPreferredContentSize(QSizeF(kWidth, kHeight));
  root_->setFillColor(WdSDKCommonTool::colorFromString("28292A"));
  setupSubviews();
}

void QvMScreenShareSelectionViewCtl::setupSubviews() {
  auto* title = new qvim_chrome::LayerView(root_);
  title->setLayerBackground(WdSDKCommonTool::colorFromString("28292A"));
  title->setGeometry(0, 0, kWidth, kTitleHeight);
  titleHolder_ = title;
  titleLbl_ = new NSLabel(QRect(0, 0, kLabelWidth, kLabelHeight), titleHolder_);
  titleLbl_->setFont(systemFont(kTitleFont, QFont::Medium));
  titleLbl_->setTextColor(QColor::fromRgbF(1, 1, 1, 0.88f));
  titleLbl_->setTextAlignment(Qt::AlignCenter);
  titleLbl_->setText(QString::fromUtf8(kTitleText));
  qvm_share_pick::centreLabel(titleLbl_, titleHolder_);

  auto* close = new qvim_chrome::LayerImage(titleHolder_);
  close->setLayerBackground(Qt::transparent);
  close->setImage(qvm_share_pick::closeImage());
  close->setGeometry(kWidth - kCloseTrailing - kCloseSize, (kTitleHeight - kCloseSize) / 2, kCloseSize, kCloseSize);
  closeBtn_ = close;
  // Image views let clicks through; this one takes them.
  closeBtn_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  new qvim_chrome::ClickGesture(closeBtn_, [this] { onClose(); });

  auto* tip = new qvim_chrome::LayerView(root_);
  tip->setLayerBackground(WdSDKCommonTool::colorFromString("FFC229", 0.12));
  tip->setGeometry(0, kTitleHeight, kWidth, kTipHeight);
  shareTipHolder_ = tip;
  shareTipLbl_ = new NSLabel(QRect(0, 0, kLabelWidth, kLabelHeight), shareTipHolder_);
  shareTipLbl_->setFont(systemFont(kTipFont));
  shareTipLbl_->setTextColor(WdSDKCommonTool::colorFromString("FFC229"));
  shareTipLbl_->setTextAlignment(Qt::AlignCenter);
  shareTipLbl_->setText(QString::fromUtf8(kTipText));
  qvm_share_pick::centreLabel(shareTipLbl_, shareTipHolder_);

  // The grid fills the space between the hint bar and the button area.
  const int gridTop = kTitleHeight + kTipHeight;
  scrollView_ = new platform::ui::ScrollView(root_);
  scrollView_->setGeometry(0, gridTop, kWidth, kHeight - kBottomHeight - gridTop);
  collectionView_ = new platform::ui::CollectionView;
  collectionView_->setSelectable(true);
  collectionView_->setItemSize(QSizeF(QvIMCollectionFirstItem::kWidth, QvIMCollectionFirstItem::kHeight));
  collectionView_->setMinimumInteritemSpacing(kItemSpacing);
  collectionView_->setMinimumLineSpacing(kLineSpacing);
  collectionView_->setSectionInset(QMarginsF(kGridSide, kGridTop, kGridSide, 0));
  collectionView_->registerItemClass(QString::fromLatin1(QvIMCollectionFirstItem::kIdentifier),
                                     [] { return QvIMCollectionFirstItem::create(); });
  collectionView_->registerItemClass(QString::fromLatin1(QvIMScreenShareItemCell::kIdentifier),
                                     [] { return QvIMScreenShareItemCell::create(); });
  scrollView_->setDocumentView(collectionView_);

  bottomSeperator_ = new qvm_share_pick::HairLine(kSeparatorHeight, QColor::fromRgbF(1, 1, 1, 0.08f), root_);
  bottomSeperator_->setGeometry(0, kHeight - kBottomHeight - 1, kWidth, 1);

  auto* sure = new qvim_chrome::LayerButton(root_);
  sure->setCornerRadius(4);
  sure->setLayerBackground(WdSDKCommonTool::colorFromString("3574FF"));
  sure->setAttributedTitle(
      platform::ui::AttributedString(QString::fromUtf8(kSureText), systemFont(kSureFont), QColor::fromRgbF(1, 1, 1, 0.86f)));
  sure->setGeometry(kWidth - kSureTrailing - kSureWidth, kHeight - kBottomHeight + (kBottomHeight - kSureHeight) / 2,
                    kSureWidth, kSureHeight);
  sure->setAction([this] { sureShareAction(); });
  sureBtn_ = sure;
}

void QvMScreenShareSelectionViewCtl::setSources(const Sources& sources) {
  view();
  sources_ = sources;
  lastSection_ = 0;
  lastRow_ = 0;
  for (const auto& source : sources_) {
    if (!source) continue;
    if (source->type() == 1) {
      source->setSourceName(QString::fromUtf8(kDesktopFormat).arg(firstArray_.size() + 1).toStdString());
      firstArray_.push_back(source);
    } else {
      secondArray_.push_back(source);
    }
  }
  if (!collectionView_) return;
  collectionView_->setDataSource(this);
  collectionView_->setDelegate(this);
  // The grid's own selection starts again with the sheet's.
  collectionView_->setSelectionIndexPaths({});
  collectionView_->reloadData();
}

void QvMScreenShareSelectionViewCtl::sureShareAction() {
  const Sources* group = lastSection_ == 0 ? &firstArray_ : lastSection_ == 1 ? &secondArray_ : nullptr;
  // No tile at the selected place (no desktops and nothing clicked yet):
  // nothing to hand over.
  if (!group || lastRow_ < 0 || lastRow_ >= static_cast<int64_t>(group->size())) return;
  const std::shared_ptr<QvMScreenShareModel> chosen = (*group)[static_cast<size_t>(lastRow_)];
  // The delegate may close the sheet and let it go.
  const auto keep = weak_from_this().lock();
  const auto delegate = actionDelegate_.lock();
  if (delegate && delegate->respondsToDidSelectSource()) delegate->qvmScreenShareSeleCtlDidSelectSource(chosen);
}

void QvMScreenShareSelectionViewCtl::onClose() {
  const auto keep = weak_from_this().lock();
  dismissController();
}

int64_t QvMScreenShareSelectionViewCtl::numberOfSectionsInCollectionView(platform::ui::CollectionView&) { return 2; }

int64_t QvMScreenShareSelectionViewCtl::collectionViewNumberOfItemsInSection(platform::ui::CollectionView&,
                                                                            int64_t section) {
  if (section == 0) return static_cast<int64_t>(firstArray_.size());
  if (section == 1) return static_cast<int64_t>(secondArray_.size());
  return 0;
}

std::shared_ptr<platform::ui::CollectionViewItem> QvMScreenShareSelectionViewCtl::collectionViewItemForIndexPath(
    platform::ui::CollectionView& view, const platform::ui::IndexPath& path) {
  std::shared_ptr<platform::ui::CollectionViewItem> item;
  const auto row = static_cast<size_t>(path.item);
  if (path.section == 0 && row < firstArray_.size()) {
    auto desktop = std::dynamic_pointer_cast<QvIMCollectionFirstItem>(
        view.makeItemWithIdentifier(QString::fromLatin1(QvIMCollectionFirstItem::kIdentifier), path));
    if (desktop) desktop->setFirstModel(firstArray_[row]);
    item = desktop;
  } else if (path.section == 1 && row < secondArray_.size()) {
    auto window = std::dynamic_pointer_cast<QvIMScreenShareItemCell>(
        view.makeItemWithIdentifier(QString::fromLatin1(QvIMScreenShareItemCell::kIdentifier), path));
    if (window) window->setSecondModel(secondArray_[row]);
    item = window;
  }
  if (item) item->setSelected(path.section == lastSection_ && path.item == lastRow_);
  return item;
}

void QvMScreenShareSelectionViewCtl::collectionViewDidSelectItemsAtIndexPaths(
    platform::ui::CollectionView& view, const std::set<platform::ui::IndexPath>& paths) {
  if (paths.empty()) return;
  lastSection_ = paths.begin()->section;
  lastRow_ = paths.begin()->item;
  view.reloadData();
}
