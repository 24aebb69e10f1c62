#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace platform::ui {

// An image of the client's resources ("share/corandel/images/<name>.png"
// beside the executable, or a compiled-in ":/images/<name>.png"); a null
// pixmap when there is none.
QPixmap imageNamed(const QString& name);

// Shows an image scaled proportionally up or down, centred in its frame.
class ImageView : public QWidget {
 public:
  explicit ImageView(QWidget* parent = nullptr);

  void setImage(const QPixmap& image);
  QPixmap image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap image_;
};

}  // namespace platform::ui
