/*
 * Works out where each member's picture goes on the canvas for three arrangements: small windows
 * over a full-canvas picture, an even grid, and a large picture with columns beside it. Each
 * Compute picks a grid from the member count, derives the cell size from canvas_width and
 * canvas_height, and adds cells in member order, with member 0 taking the main place where there
 * is one. Members beyond the largest grid get no cell. Positions and colours are set beforehand
 * and read when Compute runs.
 */
#include "brisko/record/record_layout.h"

#include <algorithm>

namespace brisko {
namespace {

int32_t Even(int32_t v) { return v % 2 == 0 ? v : v + 1; }

// Small windows keep 16:9, made even.
int32_t SixteenByNine(int32_t width) { return Even(width * 9 / 16); }

// Adds to cells without clearing it, so entries already there stay. index must be below
// members.size(), which the callers ensure by capping their loops at the member count.
void Append(const std::vector<std::string>& members, int32_t index, int32_t x, int32_t y, int32_t w, int32_t h,
            std::vector<LayoutCell>* cells) {
  LayoutCell cell;
  cell.user_id = members[static_cast<size_t>(index)];
  cell.width = w;
  cell.height = h;
  cell.x = x;
  cell.y = y;
  cell.index = index;
  cells->push_back(std::move(cell));
}

}  // namespace

void AVRecordLayout::SetBackgroundColor(const std::string& text) {
  I420Picture::ParseColor(text.c_str(), &background_color);
}
void AVRecordLayout::SetFirstText(const std::string& text) { first_text = text; }
void AVRecordLayout::SetSecondText(const std::string& text) { second_text = text; }
void AVRecordLayout::SetSecondColor(const std::string& text) { I420Picture::ParseColor(text.c_str(), &second_color); }
void AVRecordLayout::SetValue(int32_t v) { value = v; }
int32_t AVRecordLayout::GetValue() { return value; }
int32_t AVRecordLayout::GetType() { return type_; }

// ---- overlap ----

OverlapLayout::OverlapLayout() : AVRecordLayout(kLayoutOverlap) {
  position = kLayoutBottom;
  per_strip = 8;
  strips = 2;
}

void OverlapLayout::SetPosition(int32_t p) { position = p; }
// Narrowed to 8 bits, so 256 is stored as 0.
void OverlapLayout::SetPerStrip(int32_t p) { per_strip = static_cast<uint8_t>(p); }
void OverlapLayout::SetStrips(int32_t s) { strips = static_cast<uint8_t>(s); }

void OverlapLayout::Compute(const std::vector<std::string>& members, std::vector<LayoutCell>* cells) {
  const int32_t n = static_cast<int32_t>(members.size());
  if (cells == nullptr || n <= 0) return;
  const int32_t w = canvas_width;
  const int32_t h = canvas_height;
  // The grid follows the member count: up to 5 members use one strip of 4, 6 to 9 one strip of 8,
  // and 10 or more two strips of 8.
  per_strip = n < 6 ? 4 : 8;
  strips = n < 10 ? 1 : 2;
  const int32_t sw = w / per_strip;
  const int32_t sh = SixteenByNine(sw);
  // The extra one is member 0, which fills the canvas. With 20 members, 2 * 8 + 1 = 17 get a cell.
  const int32_t count = std::min(per_strip * strips + 1, n);
  Append(members, 0, 0, 0, w, h, cells);
  for (int32_t i = 1; i < count; ++i) {
    // q is the strip and r the place in it, counted without member 0. On 1920x1080 with 12 members
    // at the bottom, member 10 gives f = 9, q = 1, r = 1, so x = 240 and y = 1080 - 2 * 136 = 808:
    // the second strip lies above the first.
    const int32_t f = i - 1;
    const int32_t q = f / per_strip;
    const int32_t r = f % per_strip;
    int32_t x, y;
    switch (position) {
      case kLayoutTop:
        x = r * sw;
        y = q * sh;
        break;
      case kLayoutLeft:
        x = q * sw;
        y = r * sh;
        break;
      case kLayoutRight:
        x = w - (q + 1) * sw;
        y = r * sh;
        break;
      // Covers kLayoutBottom and any value that is not one of the cases above.
      default:
        x = r * sw;
        y = h - (q + 1) * sh;
        break;
    }
    Append(members, i, x, y, sw, sh, cells);
  }
}

// ---- tile ----

TileLayout::TileLayout() : AVRecordLayout(kLayoutTile) { per_strip = 4; }

void TileLayout::SetPosition(int32_t p) { position = p; }
void TileLayout::SetPerStrip(int32_t p) { per_strip = static_cast<uint8_t>(p); }
void TileLayout::SetStrips(int32_t s) { strips = static_cast<uint8_t>(s); }

void TileLayout::Compute(const std::vector<std::string>& members, std::vector<LayoutCell>* cells) {
  const int32_t n = static_cast<int32_t>(members.size());
  if (cells == nullptr || n <= 0) return;
  const int32_t w = canvas_width;
  const int32_t h = canvas_height;
  int32_t columns, rows, cw, ch, y0 = 0;
  if (n == 1) {
    columns = rows = 1;
    cw = w;
    ch = h;
  } else if (n == 2) {
    // Two 16:9 cells side by side, centred vertically: on 1920x1080 each is 960x540 and y0 is 270.
    columns = 2;
    rows = 1;
    cw = w / 2;
    ch = SixteenByNine(cw);
    y0 = (h - ch) >> 1;
  } else if (n <= 4) {
    columns = rows = 2;
    cw = w / 2;
    ch = h / 2;
  } else if (n <= 6) {
    // Two rows of 16:9 cells centred as a block: on 1920x1080 each is 640x360 and y0 is (1080 -
    // 720) / 2 = 180.
    columns = 3;
    rows = 2;
    cw = w / 3;
    ch = SixteenByNine(cw);
    y0 = (h - 2 * ch) >> 1;
  } else if (n <= 9) {
    columns = rows = 3;
    cw = w / 3;
    ch = h / 3;
  } else {
    columns = rows = 4;
    cw = w / 4;
    ch = h / 4;
  }
  // The grid may have more places than members, as with 3 in a 2x2 grid, or fewer, as with 17 in
  // 4x4, where the last member gets no cell.
  const int32_t count = std::min(n, columns * rows);
  for (int32_t k = 0; k < count; ++k) {
    // Filled row by row: in three columns, k = 5 lands in column 2 of row 1.
    Append(members, k, (k % columns) * cw, (k / columns) * ch + y0, cw, ch, cells);
  }
}

// ---- screen ----

ScreenLayout::ScreenLayout() : AVRecordLayout(kLayoutScreen) {
  position = kLayoutLeft;
  per_strip = 8;
  strips = 2;
}

void ScreenLayout::SetPosition(int32_t p) { position = p; }
void ScreenLayout::SetPerStrip(int32_t p) { per_strip = static_cast<uint8_t>(p); }
void ScreenLayout::SetStrips(int32_t s) { strips = static_cast<uint8_t>(s); }

void ScreenLayout::Compute(const std::vector<std::string>& members, std::vector<LayoutCell>* cells) {
  const int32_t n = static_cast<int32_t>(members.size());
  if (cells == nullptr || n <= 0) return;
  const int32_t w = canvas_width;
  const int32_t h = canvas_height;
  if (n == 1) {
    Append(members, 0, 0, 0, w, h, cells);
    return;
  }
  int32_t sw, sh, main_w, main_h, columns, count;
  if (n < 10) {
    // The main picture is d - 1 windows wide and about as many high, leaving one column for up to
    // d - 1 others. On 1920x1080 with 5 members, windows are 384x216 and the main picture is
    // 1536x864.
    const int32_t d = n <= 5 ? 5 : n <= 7 ? 7 : 9;
    sw = w / d;
    sh = SixteenByNine(sw);
    main_w = w - sw;
    main_h = (d - 1) * sh;
    columns = 1;
    count = n;
  } else {
    sw = w / 10;
    sh = SixteenByNine(sw);
    main_w = w - 2 * sw;
    main_h = 8 * sh;
    columns = 2;
    // Two columns of 8 plus the main picture.
    count = std::min(n, 17);
  }
  // Positions other than left and right yield the main picture alone, at the top left corner.
  if (position != kLayoutRight && position != kLayoutLeft) {
    Append(members, 0, 0, 0, main_w, main_h, cells);
    return;
  }
  // The main picture sits opposite the windows: with them on the left it moves right by the width
  // of their columns, with them on the right it starts at 0.
  const int32_t main_x = position == kLayoutRight ? 0 : columns * sw;
  const int32_t main_y = (h - main_h) >> 1;
  Append(members, 0, main_x, main_y, main_w, main_h, cells);
  // With no windows per column there is nowhere to put the others.
  if (per_strip == 0) return;
  for (int32_t i = 1; i < count; ++i) {
    const int32_t f = i - 1;
    // Windows fill one column downwards before starting the next, and main_y lines the first one
    // up with the top of the main picture. On 1920x1080 with 12 members on the right, member 9
    // gives f = 8, so x = 192 + 1536 = 1728 and y = 108.
    const int32_t x = (f / per_strip) * sw + (position == kLayoutRight ? main_w : 0);
    const int32_t y = (f % per_strip) * sh + main_y;
    Append(members, i, x, y, sw, sh, cells);
  }
}

}  // namespace brisko
