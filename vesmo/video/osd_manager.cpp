#include "vesmo/video/osd_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vesmo/video/osd_picture_overlay.h"
#include "vesmo/video/osd_text_overlay.h"

namespace vesmo {

namespace {
bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// In 64 bits, so that large sizes cannot wrap into a small requirement.
uint64_t I420Length(int width, int height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2;
}

bool InUnitRange(float value) { return value >= 0.0f && value <= 1.0f; }
}  // namespace

OSDManager::OSDManager() = default;
OSDManager::~OSDManager() = default;

int32_t OSDManager::Draw(uint8_t* y_plane, size_t length, int width, int height) {
  if (y_plane == nullptr || length == 0 || width <= 0 || height <= 0) return -1;
  if (length < I420Length(width, height)) return -1;
  CritScope lock(&crit_);
  for (const auto& overlay : overlays_) {
    if (overlay->Draw(y_plane, length, width, height) != 0) break;
  }
  return 0;
}

int32_t OSDManager::AddPicture(const uint8_t* data, size_t length, int width, int height, const char* name,
                               float size_ratio, float x_position, float y_position) {
  if (data == nullptr || width <= 0 || height <= 0) return -1;
  if (length < I420Length(width, height) || IsEmpty(name)) return -1;
  auto overlay = std::make_unique<OSDPictureOverlay>(data, length, width, height, name, size_ratio, x_position,
                                                     y_position);
  CritScope lock(&crit_);
  overlays_.push_back(std::move(overlay));
  return 0;
}

int32_t OSDManager::AddText(const char* text, const char* name, const char* font_name, int32_t font_size,
                            const OSDColor& font_color, int32_t border_size, const OSDColor& border_color,
                            float size_ratio, float x_position, float y_position) {
  if (!InUnitRange(size_ratio) || !InUnitRange(y_position)) return -1;
  if (!InUnitRange(x_position) && x_position != OSDOverlay::kCentered) return -1;
  if (IsEmpty(text) || IsEmpty(name)) return -1;
  auto overlay = std::make_unique<OSDTextOverlay>(text, name, font_name != nullptr ? font_name : "", font_size,
                                                  font_color, border_size, border_color, size_ratio, x_position,
                                                  y_position);
  CritScope lock(&crit_);
  overlays_.push_back(std::move(overlay));
  return 0;
}

int32_t OSDManager::Remove(const char* name) {
  if (IsEmpty(name)) return -1;
  CritScope lock(&crit_);
  std::erase_if(overlays_, [name](const std::unique_ptr<OSDOverlay>& overlay) { return overlay->name() == name; });
  return 0;
}

size_t OSDManager::Count() const {
  CritScope lock(&crit_);
  return overlays_.size();
}

}  // namespace vesmo
