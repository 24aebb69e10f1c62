// Where each member's video goes on the recording canvas. Layouts compute
// rectangles only; the composer draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brisko/record/i420_picture.h"

namespace brisko {

struct LayoutCell {
  std::string user_id;
  int32_t width = 0;
  int32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t index = 0;       // position in the member list
  int32_t scale_mode = 4;  // always a centre-crop fill
};

// Where the small windows go.
enum LayoutPosition : int32_t {
  kLayoutTop = 0,
  kLayoutBottom = 1,
  kLayoutLeft = 3,
  kLayoutRight = 4,
};

enum LayoutType : int32_t {
  kLayoutOverlap = 0,
  kLayoutTile = 1,
  kLayoutScreen = 2,
};

class AVRecordLayout {
 public:
  virtual ~AVRecordLayout() = default;

  // Appends the cells of the members (user ids in layout order) to cells.
  virtual void Compute(const std::vector<std::string>& members, std::vector<LayoutCell>* cells) = 0;
  virtual void SetPosition(int32_t position) = 0;
  virtual void SetPerStrip(int32_t per_strip) = 0;
  virtual void SetStrips(int32_t strips) = 0;
  virtual void SetBackgroundColor(const std::string& text);
  virtual void SetFirstText(const std::string& text);
  virtual void SetSecondText(const std::string& text);
  virtual void SetSecondColor(const std::string& text);
  virtual void SetValue(int32_t value);
  virtual int32_t GetValue();
  virtual int32_t GetType();

  AVRecordLayout(const AVRecordLayout&) = delete;
  AVRecordLayout& operator=(const AVRecordLayout&) = delete;

  PictureColor background_color;
  PictureColor second_color;
  std::string first_text;
  std::string second_text;
  int32_t value = 0;
  int32_t canvas_width = 1280;
  int32_t canvas_height = 720;
  int32_t position = kLayoutBottom;
  uint8_t per_strip = 8;
  uint8_t strips = 2;

 protected:
  explicit AVRecordLayout(int32_t type) : type_(type) {}

 private:
  int32_t type_;
};

// One member on the whole canvas, the others in strips of small windows over
// it along one edge.
class OverlapLayout : public AVRecordLayout {
 public:
  OverlapLayout();
  void Compute(const std::vector<std::string>& members, std::vector<LayoutCell>* cells) override;
  void SetPosition(int32_t position) override;
  void SetPerStrip(int32_t per_strip) override;
  void SetStrips(int32_t strips) override;
};

// An even grid of up to 16 members.
class TileLayout : public AVRecordLayout {
 public:
  TileLayout();
  void Compute(const std::vector<std::string>& members, std::vector<LayoutCell>* cells) override;
  void SetPosition(int32_t position) override;
  void SetPerStrip(int32_t per_strip) override;
  void SetStrips(int32_t strips) override;
};

// One large picture (a shared screen) with one or two columns of small
// windows beside it.
class ScreenLayout : public AVRecordLayout {
 public:
  ScreenLayout();
  void Compute(const std::vector<std::string>& members, std::vector<LayoutCell>* cells) override;
  void SetPosition(int32_t position) override;
  void SetPerStrip(int32_t per_strip) override;
  void SetStrips(int32_t strips) override;
};

}  // namespace brisko
