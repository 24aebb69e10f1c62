/*
 * Each test picture is a pure function of its number, size and kind, and carries that number as
 * black and white cells in its top left corner. A receiver can therefore read the number from a
 * decoded picture, draw the same source again and measure the difference, with no source pictures
 * stored. render() draws the scene and then the code block over it; decodeNumber() reads the block
 * back. psnrAgainstSource() joins the two for one picture, and summarizeReception() does so for a
 * whole file of received ones. Any change to the drawing alters both sides together, so pictures
 * recorded earlier no longer match.
 */
#include "mervo/modules/core/testing/video_test_pattern.h"

#include "tests/support/ffmpeg_reference.h"
#include "tests/support/i420_frame_file.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace mervo::testing {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kCodeCells = VideoTestPattern::kCodeColumns * VideoTestPattern::kCodeRows;
// The number and its check fill the block exactly, so decodeNumber() can shift in one bit per cell
// and split the result at kCheckBits.
static_assert(VideoTestPattern::kNumberBits + VideoTestPattern::kCheckBits == kCodeCells);

// Rounds first, then limits: 260.2 becomes 255, where a bare cast of 260 would wrap to 4.
uint8_t clampToByte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// CRC-8, polynomial x^8 + x^2 + x + 1, of the number's two bytes.
uint8_t check(uint16_t number) {
  uint8_t crc = 0;
  for (uint8_t byte : {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number & 0xff)}) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // The bit shifted out at the top decides whether the polynomial is folded in. For number 1
      // the high byte leaves 0, the low byte gives 0x01, seven shifts make it 0x80, and the eighth
      // yields 0x07.
      crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

// Bit i of the code, cell i in row-major order: the number from its top bit, then the check.
bool codeBit(uint16_t number, int i) {
  // Cell kNumberBits - 1 shifts by 0 and holds the number's lowest bit; the cell after it has j =
  // 0 and holds the top bit of the check.
  if (i < VideoTestPattern::kNumberBits) return ((number >> (VideoTestPattern::kNumberBits - 1 - i)) & 1) != 0;
  const int j = i - VideoTestPattern::kNumberBits;
  return ((check(number) >> (VideoTestPattern::kCheckBits - 1 - j)) & 1) != 0;
}

// The smooth part, by relative position (centres of samples), so sizes agree.
void drawLuma(double t, int width, int height, uint8_t* y) {
  // Both the wave and the blob are products of a column part and a row part, so sines and
  // exponentials are computed once per column and once per row instead of once per sample.
  std::vector<double> waveX(width), blobX(width), rampX(width);
  std::vector<double> waveY(height), blobY(height);
  const double aspect = static_cast<double>(width) / height;
  const double cx = 0.5 + 0.3 * std::sin(kTwoPi * t / 75.0);
  const double cy = 0.55 + 0.25 * std::sin(kTwoPi * t / 52.0);
  constexpr double kSigma = 0.12;
  for (int x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width;
    waveX[x] = std::sin(kTwoPi * (2.0 * u + t / 45.0));
    // Scaling by the aspect measures dx in picture heights, like dy, which keeps the blob round:
    // at 640x360 sigma is 0.12 * 360 = 43.2 samples both ways.
    const double dx = (u - cx) * aspect;
    blobX[x] = std::exp(-dx * dx / (2 * kSigma * kSigma));
    rampX[x] = 30.0 * (u - 0.5);
  }
  for (int row = 0; row < height; ++row) {
    const double v = (row + 0.5) / height;
    waveY[row] = std::cos(kTwoPi * (1.5 * v - t / 70.0));
    const double dy = v - cy;
    blobY[row] = std::exp(-dy * dy / (2 * kSigma * kSigma));
  }
  for (int row = 0; row < height; ++row) {
    uint8_t* line = y + static_cast<size_t>(row) * width;
    for (int x = 0; x < width; ++x) {
      // The terms stay within 120 - 45 - 15 = 60 and 120 + 45 + 15 + 45 = 225, so the limits of
      // clampToByte() never flatten the picture.
      line[x] = clampToByte(120.0 + 45.0 * waveX[x] * waveY[row] + rampX[x] + 45.0 * blobX[x] * blobY[row]);
    }
  }
}

// Each chroma plane has half the width and height. The u plane varies only from left to right,
// between 93 and 163; v varies both ways, between 83 and 173.
void drawChroma(double t, int width, int height, uint8_t* u, uint8_t* v) {
  const int cw = width / 2;
  const int ch = height / 2;
  for (int row = 0; row < ch; ++row) {
    const double vy = (row + 0.5) / ch;
    const double vv = 128.0 + 35.0 * std::cos(kTwoPi * (1.2 * vy + t / 40.0));
    for (int x = 0; x < cw; ++x) {
      const double ux = (x + 0.5) / cw;
      u[static_cast<size_t>(row) * cw + x] = clampToByte(128.0 + 35.0 * std::sin(kTwoPi * (ux + t / 60.0)));
      v[static_cast<size_t>(row) * cw + x] = clampToByte(vv + 10.0 * std::sin(kTwoPi * (ux - t / 90.0)));
    }
  }
}

// ---- The test screen.

// One plane of the screen, drawn by covered area: a rectangle in relative
// coordinates covers each sample by the share of it inside, so the same
// desktop drawn at another size is close to this one scaled.
class Canvas {
 public:
  Canvas(uint8_t* plane, int width, int height) : plane_(plane), width_(width), height_(height) {}

  void fill(uint8_t value) { std::fill_n(plane_, static_cast<size_t>(width_) * height_, value); }

  // Blends value over what is already there, so later rectangles cover earlier ones and the order
  // of drawing matters. An empty or inverted rectangle draws nothing, and parts outside the plane
  // are cut off.
  void rect(double left, double top, double right, double bottom, double value) {
    const double x0 = left * width_;
    const double x1 = right * width_;
    const double y0 = top * height_;
    const double y1 = bottom * height_;
    if (x1 <= x0 || y1 <= y0) return;
    const int firstColumn = std::max(static_cast<int>(std::floor(x0)), 0);
    const int lastColumn = std::min(static_cast<int>(std::ceil(x1)), width_);
    const int firstRow = std::max(static_cast<int>(std::floor(y0)), 0);
    const int lastRow = std::min(static_cast<int>(std::ceil(y1)), height_);
    for (int row = firstRow; row < lastRow; ++row) {
      const double cy = std::min<double>(row + 1, y1) - std::max<double>(row, y0);
      uint8_t* line = plane_ + static_cast<size_t>(row) * width_;
      for (int x = firstColumn; x < lastColumn; ++x) {
        // The share of this sample inside the rectangle, as height times width. On a plane 10
        // wide, left = 0.25 starts at x0 = 2.5, so column 2 is half covered and a full row there
        // mixes old and new equally.
        const double c = cy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
        line[x] = clampToByte(line[x] * (1.0 - c) + value * c);
      }
    }
  }

 private:
  uint8_t* plane_;
  int width_;
  int height_;
};

// A small integer hash, for word lengths that look random but are fixed.
uint32_t mix(uint32_t a, uint32_t b) {
  // Unsigned arithmetic wraps by definition, so the words come out the same on every platform,
  // which drawing a source again depends on.
  uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

struct ScreenColour {
  double y, u, v;
};

// Relative coordinates let one call paint the same area on the full luma plane and on the
// half-size chroma planes.
struct ScreenPlanes {
  Canvas y, u, v;
  void rect(double left, double top, double right, double bottom, ScreenColour colour) {
    y.rect(left, top, right, bottom, colour.y);
    u.rect(left, top, right, bottom, colour.u);
    v.rect(left, top, right, bottom, colour.v);
  }
};

constexpr ScreenColour kDesktop{70, 150, 112};
constexpr ScreenColour kTaskBar{35, 135, 125};
constexpr ScreenColour kWindowEdge{30, 128, 128};
constexpr ScreenColour kTitleBar{95, 160, 105};
constexpr ScreenColour kPage{230, 128, 128};
// Ink and page share neutral chroma, so ordinary text shows in luma alone; kLinkInk differs from
// the page in all three planes.
constexpr ScreenColour kInk{40, 128, 128};
constexpr ScreenColour kLinkInk{70, 175, 100};
constexpr ScreenColour kPanel{200, 120, 132};

// Lines of words from `left` to `right`: line k of the document has words
// whose lengths follow k; every seventh line is empty (a paragraph break).
void drawTextLine(ScreenPlanes& planes, uint32_t line, int words, double left, double right, double top,
                  double height, bool caret) {
  constexpr double kGap = 0.008;
  double x = left;
  if (line % 7 == 6) words = 0;
  for (int j = 0; j < words; ++j) {
    const uint32_t h = mix(line, static_cast<uint32_t>(j));
    // Between 0.012 and 0.060 of the picture's width. The colour below uses higher bits of the
    // same hash.
    const double length = 0.012 + 0.006 * (h % 9);
    // Words do not wrap: the first one that would pass the right edge ends the line.
    if (x + length > right) break;
    planes.rect(x, top, x + length, top + height, (h >> 8) % 11 == 0 ? kLinkInk : kInk);
    x += length + kGap;
  }
  if (caret) planes.rect(x, top - 0.2 * height, x + 0.0015, top + 1.2 * height, kInk);
}

void drawScreen(uint16_t number, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v) {
  ScreenPlanes planes{Canvas(y, width, height), Canvas(u, width / 2, height / 2),
                      Canvas(v, width / 2, height / 2)};
  planes.y.fill(static_cast<uint8_t>(kDesktop.y));
  planes.u.fill(static_cast<uint8_t>(kDesktop.u));
  planes.v.fill(static_cast<uint8_t>(kDesktop.v));
  // Task bar with a few buttons.
  planes.rect(0.0, 0.95, 1.0, 1.0, kTaskBar);
  for (int i = 0; i < 5; ++i) planes.rect(0.01 + 0.05 * i, 0.958, 0.05 + 0.05 * i, 0.992, kTitleBar);

  // The window: edge, title bar with its title, page.
  constexpr double kLeft = 0.20, kTop = 0.06, kRight = 0.79, kBottom = 0.92, kEdge = 0.003;
  // Vertical units are fractions of the height, hence the 16 / 9: at 1280x720 the edge is 3.84
  // samples thick on every side.
  planes.rect(kLeft - kEdge, kTop - kEdge * 16.0 / 9.0, kRight + kEdge, kBottom + kEdge * 16.0 / 9.0, kWindowEdge);
  planes.rect(kLeft, kTop, kRight, kTop + 0.045, kTitleBar);
  planes.rect(kLeft + 0.01, kTop + 0.015, kLeft + 0.16, kTop + 0.03, kPage);
  for (int i = 0; i < 3; ++i)
    planes.rect(kRight - 0.015 - 0.02 * i, kTop + 0.012, kRight - 0.005 - 0.02 * i, kTop + 0.033, kPage);
  planes.rect(kLeft, kTop + 0.045, kRight, kBottom, kPage);

  // The document: a line typed word by word, the page scrolling a line once full.
  constexpr double kLineTop = kTop + 0.07, kLinePitch = 0.034, kTextHeight = 0.017;
  constexpr int kLines = 23;
  constexpr int kFramesPerWord = 4;
  const uint32_t current = number / ScreenTestPattern::kFramesPerLine;
  // Counts from 1: remainders 0 to 3 show one word, 4 to 7 show two.
  const int typed = static_cast<int>(number % ScreenTestPattern::kFramesPerLine) / kFramesPerWord + 1;
  // At most 23 lines are shown. With current = 22 the first is still 0, with 30 it is 8. The test
  // also keeps the unsigned subtraction from wrapping on the first page.
  const uint32_t firstShown = current >= kLines - 1 ? current - (kLines - 1) : 0;
  for (uint32_t line = firstShown; line <= current; ++line) {
    const double top = kLineTop + kLinePitch * (line - firstShown);
    const bool last = line == current;
    // 100 words means a full line, since at most 27 of the shortest fit in the text width. The
    // caret is on for five pictures and off for the next five.
    drawTextLine(planes, line, last ? typed : 100, kLeft + 0.02, kRight - 0.02, top, kTextHeight,
                 last && (number / 5) % 2 == 0);
  }

  // Side panel: a list whose highlighted row follows the page.
  planes.rect(0.82, 0.12, 0.97, 0.86, kPanel);
  for (int i = 0; i < 14; ++i) {
    const double top = 0.14 + 0.05 * i;
    if (static_cast<uint32_t>(i) == current % 14) planes.rect(0.825, top - 0.008, 0.965, top + 0.03, kTitleBar);
    // Drawn after the highlight so the words lie on top. Numbers from 1000 give words that stay
    // fixed as the page scrolls; the paragraph rule applies here too, and as 1000 % 7 is 6, rows 0
    // and 7 have none.
    drawTextLine(planes, 1000u + static_cast<uint32_t>(i), 3, 0.83, 0.96, top, 0.02, false);
  }
}

}  // namespace

// For even sizes this is one full plane and two quarter planes: 640x360 gives 230400 + 2 * 57600 =
// 345600. The cast comes first so that the product is not computed in int.
size_t VideoTestPattern::i420Size(int width, int height) { return static_cast<size_t>(width) * height * 3 / 2; }

// Follows the width, so each size is drawn and read with its own cells.
int VideoTestPattern::cellSize(int width) { return std::max(width / kCellDivisor, 2); }

// The caller provides i420Size(width, height) bytes at i420.
void VideoTestPattern::render(uint32_t number, int width, int height, uint8_t* i420, TestPicture picture) {
  // The picture follows the coded number, so a decoded one can be drawn again.
  const auto coded = static_cast<uint16_t>(number & 0xffff);
  // Only the low 16 bits count: number 65537 gives the same picture as number 1.
  const double t = static_cast<double>(coded);
  uint8_t* y = i420;
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  if (picture == TestPicture::kScreen) {
    drawScreen(coded, width, height, y, u, v);
  } else {
    drawLuma(t, width, height, y);
    drawChroma(t, width, height, u, v);
  }
  const int cell = cellSize(width);
  for (int i = 0; i < kCodeCells; ++i) {
    const int left = (i % kCodeColumns) * cell;
    const int top = (i / kCodeColumns) * cell;
    const uint8_t value = codeBit(coded, i) ? kWhite : kBlack;
    for (int row = top; row < top + cell && row < height; ++row) {
      // Cut at the right edge as the loop is at the bottom, so a picture smaller than the block
      // stays within its plane. A count of zero or less writes nothing.
      std::fill_n(y + static_cast<size_t>(row) * width + left, std::min(cell, width - left), value);
    }
  }
  // Neutral colour under the code block.
  const int blockWidth = std::min(kCodeColumns * cell, width) / 2;
  const int blockHeight = std::min(kCodeRows * cell, height) / 2;
  for (int row = 0; row < blockHeight; ++row) {
    std::fill_n(u + static_cast<size_t>(row) * (width / 2), blockWidth, uint8_t{128});
    std::fill_n(v + static_cast<size_t>(row) * (width / 2), blockWidth, uint8_t{128});
  }
}

std::vector<uint8_t> VideoTestPattern::render(uint32_t number, int width, int height, TestPicture picture) {
  std::vector<uint8_t> pixels(i420Size(width, height));
  render(number, width, height, pixels.data(), picture);
  return pixels;
}

// Returns the low 16 bits of the sender's number, so the values start again from 0 after 65535.
std::optional<uint32_t> VideoTestPattern::decodeNumber(const uint8_t* i420, int width, int height) {
  const int cell = cellSize(width);
  // The loops below have no bounds checks of their own and rely on the whole block being inside
  // the picture.
  if (width < kCodeColumns * cell || height < kCodeRows * cell) return std::nullopt;
  // The middle half of each cell: its edges are where compression and scaling blur.
  const int from = cell / 4;
  // A cell of 8 is read from 2 up to 6, which averages 16 samples.
  const int to = std::max(cell - cell / 4, from + 1);
  uint32_t bits = 0;
  for (int i = 0; i < kCodeCells; ++i) {
    const int left = (i % kCodeColumns) * cell;
    const int top = (i / kCodeColumns) * cell;
    int64_t sum = 0;
    int count = 0;
    for (int row = top + from; row < top + to; ++row) {
      for (int x = left + from; x < left + to; ++x) {
        sum += i420[static_cast<size_t>(row) * width + x];
        ++count;
      }
    }
    // Compares the mean with the midpoint of black and white without dividing; a mean exactly
    // halfway reads as black.
    const bool white = sum * 2 > static_cast<int64_t>(count) * (kBlack + kWhite);
    bits = (bits << 1) | (white ? 1u : 0u);
  }
  const auto number = static_cast<uint16_t>(bits >> kCheckBits);
  // One misread cell always breaks the match, so the picture is reported as unreadable instead of
  // under a wrong number. The 0xff mask goes with an 8-bit check.
  if (check(number) != static_cast<uint8_t>(bits & 0xff)) return std::nullopt;
  return number;
}

double i420Psnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  // One figure for all three planes together, in which luma makes up four of every six samples.
  return testsupport::psnr(a, b, VideoTestPattern::i420Size(width, height));
}

// Needs the kind the sender drew: the code block is the same for both, so a wrong kind still reads
// the number but compares with the wrong scene. When no number can be read, numberRead is left
// untouched.
std::optional<double> psnrAgainstSource(const uint8_t* decoded, int width, int height, uint32_t* numberRead,
                                        TestPicture picture) {
  const std::optional<uint32_t> number = VideoTestPattern::decodeNumber(decoded, width, height);
  if (!number) return std::nullopt;
  if (numberRead != nullptr) *numberRead = *number;
  const std::vector<uint8_t> source = VideoTestPattern::render(*number, width, height, picture);
  return i420Psnr(decoded, source.data(), width, height);
}

TestCameraReception summarizeReception(const testsupport::I420FrameFile& file, size_t first, TestPicture kind) {
  TestCameraReception reception;
  std::set<int64_t> numbers;
  double sum = 0;
  // Starts at infinity so the first readable picture sets it; it goes back to 0 below if there was
  // none.
  reception.worstPsnr = INFINITY;
  for (size_t i = first; i < file.size(); ++i) {
    const testsupport::I420FrameEntry& entry = file.entries()[i];
    const std::vector<uint8_t> picture = file.read(i);
    ++reception.pictures;
    reception.width = entry.width;
    reception.height = entry.height;
    uint32_t number = 0;
    const std::optional<double> psnr =
        picture.empty() ? std::nullopt : psnrAgainstSource(picture.data(), entry.width, entry.height, &number, kind);
    if (!psnr) {
      ++reception.unreadable;
      continue;
    }
    if (reception.firstNumber < 0) reception.firstNumber = number;
    // The last in file order, not the greatest.
    reception.lastNumber = number;
    // Repeats collapse in the set: numbers 5, 5, 6 give three pictures but two distinct ones.
    numbers.insert(number);
    sum += *psnr;
    reception.worstPsnr = std::min(reception.worstPsnr, *psnr);
  }
  reception.distinct = static_cast<int64_t>(numbers.size());
  const int64_t read = reception.pictures - reception.unreadable;
  reception.meanPsnr = read > 0 ? sum / static_cast<double>(read) : 0.0;
  if (read == 0) reception.worstPsnr = 0;
  return reception;
}

}  // namespace mervo::testing
