// The recorder's video side: members' frame queues and placeholders, the
// layout, and the 67 ms tick that composes, filters, encodes and writes the
// canvas.
#include <utility>

#include "brisko/brisko.h"
#include "brisko/record/av_record.h"
#include "brisko/record/place_hold_png.h"
#include "brisko/record/record_resources.h"
#include "brisko/record/record_video_filters.h"
#include "brisko/record/record_video_frame.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace brisko {

// ---- members' frames ----

int32_t AVRecordImpl::PushVideoFrame(const std::string& userid, int32_t type, const AVVideoFrameData& frame) {
  // Checked before any lock is taken, so pushes to an idle recorder cost little. The result is -1
  // when not recording or when the frame is refused, but 0 for a user who is not a member or when
  // the copy fails, so 0 does not mean the frame was queued.
  if (!running_.load() || !video_started_.load()) return -1;
  const std::string key = VideoKey(userid, type);
  if (!VideoFrameAcceptable(frame)) {
    Log(kAVLogError, "[avrecord] PushVideoFrame refused, userid:%s, len:%d, width:%d, height:%d, type:%d\n",
        key.c_str(), frame.size, frame.width, frame.height, frame.type);
    return -1;
  }
  std::lock_guard<std::mutex> lock(member_mutex_);
  auto it = member_map_.find(key);
  if (it == member_map_.end()) return 0;
  // Copied only once the member is known, so frames of users outside the recording cost no copy.
  AVRecordOwnedFrame copy = CopyVideoFrame(frame);
  if (copy == nullptr) return 0;
  AVRecordMember& member = *it->second;
  // exchange returns the old value, so the line is logged once per member even if several threads
  // push.
  if (!member.first_video_frame_logged.exchange(true)) {
    Log(kAVLogInfo, "[avrecord] PushVideoFrame first frame, userid:%s, len:%d\n", key.c_str(), frame.size);
  }
  PushVideoFrameTrimmed(&member.video_frames, std::move(copy));
  return 0;
}

// Hands the tick one frame and the member's display name. The result is -1 both for an unknown key
// and when there is no frame to take; name is then left as it was, so use the outputs only after
// 0.
int32_t AVRecordImpl::GetVideoFrame(const std::string& key, AVRecordOwnedFrame* frame, std::string* name) {
  std::lock_guard<std::mutex> lock(member_mutex_);
  auto it = member_map_.find(key);
  if (it == member_map_.end()) {
    Log(kAVLogWarning, "[avrecord] GetVideoFrame, member_map_ user not existed. userid:%s\n", key.c_str());
    return -1;
  }
  *frame = TakeVideoFrame(&it->second->video_frames);
  if (*frame == nullptr) return -1;
  *name = it->second->name;
  return 0;
}

// ---- placeholders ----

std::string AVRecordImpl::PlaceHoldPathOf(const std::string& userid) {
  // Looked up by the plain user id, not by the VideoKey that the frame queues use, so a user's
  // streams of different types share one placeholder.
  std::lock_guard<std::mutex> lock(place_hold_mutex_);
  auto it = place_hold_paths_.find(userid);
  return it != place_hold_paths_.end() ? it->second : DefaultPlaceHoldPath();
}

// The caller must hold member_mutex_; it is not recursive, so locking it here would deadlock. A
// key that is not a member is dropped without a word.
void AVRecordImpl::QueuePlaceHoldLocked(const std::string& key, const AVVideoFrameData& frame) {
  auto it = member_map_.find(key);
  if (it == member_map_.end()) return;
  AVRecordOwnedFrame copy = CopyVideoFrame(frame);
  if (copy != nullptr) PushVideoFrameTrimmed(&it->second->video_frames, std::move(copy));
}

int32_t AVRecordImpl::EnablePlaceHold(const std::string& userid, int32_t type) {
  const std::string key = VideoKey(userid, type);
  const std::string path = PlaceHoldPathOf(userid);
  Log(kAVLogInfo, "[avrecord] AVRecordImpl EnablePlaceHold, file_path:%s, user_id:%s\n", path.c_str(), key.c_str());
  // The PNG is read before member_mutex_ is taken, so a slow disk does not hold up PushVideoFrame
  // or the tick. If it cannot be loaded nothing is queued, and the result is still 0.
  const AVRecordOwnedFrame frame = LoadPlaceHoldPng(path);
  if (frame == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(member_mutex_);
    QueuePlaceHoldLocked(key, *frame);
  }
  Log(kAVLogInfo, "[avrecord] AVRecordImpl EnablePlaceHold success, file_path:%s, user_id:%s\n", path.c_str(),
      key.c_str());
  return 0;
}

// For callers that already hold member_mutex_. PlaceHoldPathOf takes place_hold_mutex_ inside it,
// so the order is member_mutex_ first; code that holds place_hold_mutex_ must not go on to take
// member_mutex_.
void AVRecordImpl::EnablePlaceHoldLocked(const std::string& userid, int32_t type) {
  const std::string key = VideoKey(userid, type);
  const std::string path = PlaceHoldPathOf(userid);
  Log(kAVLogInfo, "[avrecord] AVRecordImpl EnablePlaceHold, file_path:%s, user_id:%s\n", path.c_str(), key.c_str());
  const AVRecordOwnedFrame frame = LoadPlaceHoldPng(path);
  if (frame == nullptr) return;
  QueuePlaceHoldLocked(key, *frame);
  Log(kAVLogInfo, "[avrecord] AVRecordImpl EnablePlaceHold success, file_path:%s, user_id:%s\n", path.c_str(),
      key.c_str());
}

int32_t AVRecordImpl::SetPlaceHoldPath(const std::string& userid, const std::string& path) {
  std::lock_guard<std::mutex> lock(place_hold_mutex_);
  // Used by later EnablePlaceHold calls only; a placeholder already queued stays.
  // ClearVideoTickState forgets these paths.
  place_hold_paths_[userid] = path;
  return 0;
}

// ---- layout and the recording's set-up ----

int32_t AVRecordImpl::SetLayout(int32_t type, int32_t align) {
  std::lock_guard<std::mutex> lock(layout_mutex_);
  // The layout takes the canvas size as it is now, so width_ and height_ must be set first. The
  // cells are not recomputed here: RefreshVideoMembers does that once video_member_change_ is set.
  layout_ = MakeRecordLayout(type, align, static_cast<int32_t>(width_.load()), static_cast<int32_t>(height_.load()));
  if (layout_ == nullptr) {
    Log(kAVLogError, "[avrecord] layout_ is null\n");
    return -1;
  }
  return 0;
}

void AVRecordImpl::ResetCanvasColors() {
  I420Picture::ParseColor(kCanvasBackgroundColor, &background_color_);
  I420Picture::ParseColor(kCellBackgroundColor, &cell_color_);
}

namespace {
std::string OptionOf(const std::map<std::string, std::string>& options, const char* key) {
  auto it = options.find(key);
  // An option that was never set reads the same as one set to an empty string, so the filter
  // builders have one case to handle.
  return it == options.end() ? std::string() : it->second;
}
}  // namespace

void AVRecordImpl::BuildUserNameFilter() {
  // The brisko:: prefix is needed: inside this method the plain name finds the member function,
  // which hides the free one.
  username_filters_ =
      brisko::BuildUserNameFilter(OptionOf(filter_options_, kUserNameOption), DefaultRecordFontPath(), &user_name_on_);
}

void AVRecordImpl::BuildCanvasFilters() {
  CanvasFilterSwitches on;
  filters_timestamp_watermark_ = brisko::BuildCanvasFilters(
      OptionOf(filter_options_, kTimestampOption), OptionOf(filter_options_, kLogoOption),
      OptionOf(filter_options_, kWatermarkOption), DefaultRecordFontPath(), &on);
  timestamp_on_ = on.timestamp;
  logo_on_ = on.logo;
  watermark_on_ = on.watermark;
}

void AVRecordImpl::PrepareVideoComposition() {
  const int32_t w = static_cast<int32_t>(width_.load());
  const int32_t h = static_cast<int32_t>(height_.load());
  if (canvas_ == nullptr) canvas_ = std::make_shared<I420Picture>();
  canvas_->Alloc(w, h);
  // Frees the filter frames of an earlier recording before the pointers are overwritten, which
  // would leak them. The canvas object itself is kept and only allocated again.
  ReleaseVideoComposition();
  filter_in_frame_ = av_frame_alloc();
  filter_out_frame_ = av_frame_alloc();
  BuildUserNameFilter();
  BuildCanvasFilters();
  Log(kAVLogInfo, "[avrecord] AVRecordImpl username_filters_:%s\n", username_filters_.c_str());
  Log(kAVLogInfo, "[avrecord] AVRecordImpl filters_timestamp_watermark_:%s\n", filters_timestamp_watermark_.c_str());
  // A filter of an earlier recording is kept only when it draws the same.
  canvas_filter_.Prepare(filters_timestamp_watermark_, w, h);
}

void AVRecordImpl::ReleaseVideoComposition() {
  // av_frame_free accepts null and sets the pointer to null, so a second call does nothing, and
  // VideoProcess sees from the null that it has nothing to work with.
  av_frame_free(&filter_in_frame_);
  av_frame_free(&filter_out_frame_);
}

void AVRecordImpl::ClearVideoTickState() {
  {
    // VideoProcess walks cells_ without a lock of its own, so they are cleared under the tick's
    // mutex. The three mutexes here are taken one after another, never nested.
    std::lock_guard<std::mutex> lock(video_tick_mutex_);
    cells_.clear();
    video_cur_real_members_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(layer_mutex_);
    layers_.clear();
  }
  std::lock_guard<std::mutex> lock(place_hold_mutex_);
  place_hold_paths_.clear();
}

// ---- the tick ----

void AVRecordImpl::RefreshVideoMembers() {
  // Brings the tick's own member list and cells up to date, and leaves both alone when nothing
  // changed.
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(video_member_mutex_);
    if (video_member_change_.load()) {
      video_cur_real_members_ = video_real_members_;
      Log(kAVLogInfo, "[avrecord] video_cur_real_members_ change, video_member_change_:%d\n", 1);
      // Cleared under the same lock as the copy above, so a change made under that lock later sets
      // the flag again and is picked up by the next tick.
      video_member_change_.store(false);
      changed = true;
    }
  }
  if (!changed) return;
  std::lock_guard<std::mutex> lock(layout_mutex_);
  // Cleared even when there is no layout; the canvas then shows only its background.
  cells_.clear();
  if (layout_ != nullptr) layout_->Compute(video_cur_real_members_, &cells_);
}

std::shared_ptr<AVRecordLayer> AVRecordImpl::GetLayer(const LayoutCell& cell) {
  std::lock_guard<std::mutex> lock(layer_mutex_);
  // operator[] adds an empty entry for a new user, filled on the next line. The layer is kept
  // between ticks and only its rectangle is renewed, and the shared pointer keeps it alive for the
  // caller if layers_ is cleared meanwhile.
  std::shared_ptr<AVRecordLayer>& layer = layers_[cell.user_id];
  if (layer == nullptr) layer = std::make_shared<AVRecordLayer>();
  layer->x = cell.x;
  layer->y = cell.y;
  layer->width = cell.width;
  layer->height = cell.height;
  return layer;
}

void AVRecordImpl::DrawUserName(AVRecordLayer* layer, const std::string& text, I420Picture* cell) {
  DrawLayerUserName(layer, text, cell, username_filters_, filter_in_frame_, filter_out_frame_);
}

void AVRecordImpl::ApplyCanvasFilters() { canvas_filter_.Apply(canvas_.get(), filter_in_frame_, filter_out_frame_); }

void AVRecordImpl::VideoProcess() {
  if (canvas_ == nullptr || canvas_->buffer == nullptr || filter_in_frame_ == nullptr ||
      filter_out_frame_ == nullptr) {
    return;
  }
  // The whole canvas is repainted each tick, so a user who left does not stay visible. A cell
  // without a usable frame is skipped and shows this background, while the other cells are still
  // drawn.
  canvas_->FillRect(0, 0, canvas_->width, canvas_->height, background_color_);
  for (const LayoutCell& cell : cells_) {
    const std::shared_ptr<AVRecordLayer> layer = GetLayer(cell);
    AVRecordOwnedFrame frame;
    std::string name;
    if (GetVideoFrame(cell.user_id, &frame, &name) != 0 || frame == nullptr || frame->data == nullptr) continue;
    if (frame->type != kAVFrameI420) continue;  // queued, never drawn
    // Without a name the label is the cell's key, the same string that finds the member.
    const std::string label = name.empty() ? cell.user_id : name;
    ComposeCell(layer.get(), frame.get(), user_name_on_ ? &label : nullptr, cell_color_, username_filters_,
                filter_in_frame_, filter_out_frame_, canvas_.get());
  }
  // A logo alone is drawn as well: its user switched it on to see it.
  if (timestamp_on_ || watermark_on_ || logo_on_) ApplyCanvasFilters();
  // Runs even when no cell was drawn, so the encoder gets a picture on each tick that reaches this
  // point.
  VideoEncodeAndWrite();
}

void AVRecordImpl::VideoEncodeAndWrite() {
  if (video_codec_ == nullptr || video_pkt_ == nullptr) return;
  bool key_frame = false;
  bool paused = false;
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    paused = paused_;
    // Encoding goes on during a pause and only the packets are dropped, so the encoder's stamps
    // keep advancing and WriteVideoPacket has to take the gap out later. A key frame is requested
    // only once the pause is over.
    if (!paused_ && need_key_frame) {
      key_frame = true;
      Log(kAVLogInfo, "[avrecord] AVRecordImpl VideoEncodeAndWrite need_key_frame\n");
    }
  }
  // Encoded without pause_mutex_, so Pause and Resume need not wait for the encoder. After a
  // failure need_key_frame is unchanged, and the next tick asks again.
  if (video_codec_->EncodeVideo(*canvas_, video_pkt_, key_frame) != 0) {
    av_packet_unref(video_pkt_);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    // The first picture encoded after a pause is asked for as a key frame.
    need_key_frame = paused;
    if (paused) {
      // Only the first packet dropped in a pause gets here; its stamp is the place where the
      // recording has to continue.
      if (video_pause_pending_) {
        last_pause_video_pts_ = video_pkt_->pts;
        video_pause_pending_ = false;
        video_resume_pending_ = true;
        Log(kAVLogInfo, "[avrecord] AVRecordImpl VideoEncodeAndWrite pause, last_pause_video_pts_:%lld\n",
            static_cast<long long>(last_pause_video_pts_));
      }
      av_packet_unref(video_pkt_);
      return;
    }
  }
  WriteVideoPacket(video_pkt_);
}

void AVRecordImpl::WriteVideoPacket(AVPacket* packet) {
  if (record_write_ins_ != nullptr) {
    {
      std::lock_guard<std::mutex> lock(pause_mutex_);
      if (video_resume_pending_) {
        // The gap adds up over pauses. If the first dropped packet has pts 10 and the first after
        // resuming 13, the gap is 3 and 13 is written as 10. If a second pause starts at 20 and
        // ends at 25, it becomes 25 + 3 - 20 = 8, and 25 is written as 17, right after 19 written
        // as 16.
        video_pause_interval_pts_ = packet->pts + video_pause_interval_pts_ - last_pause_video_pts_;
        video_resume_pending_ = false;
        Log(kAVLogInfo,
            "[avrecord] AVRecordImpl VideoEncodeAndWrite pause to unpause, video_pause_interval_pts_:%lld\n",
            static_cast<long long>(video_pause_interval_pts_));
      }
      // Also after a pause that began on the very first picture (pts 0).
      if (last_pause_video_pts_ > 0 || video_pause_interval_pts_ != 0) {
        packet->pts -= video_pause_interval_pts_;
        // Setting dts from the shifted pts keeps the two equal, which relies on packets coming in
        // display order.
        packet->dts = packet->pts;
      }
    }
    // Called after pause_mutex_ is released, so a slow write does not block Pause or Resume.
    record_write_ins_->PushVideo(packet);
  }
  av_packet_unref(packet);
}

void AVRecordImpl::VideoFlush() {
  if (video_codec_ == nullptr || video_pkt_ == nullptr) return;
  // Takes out the packets the encoder still holds at the end of a recording. They go through
  // WriteVideoPacket to get the same pause shift as the rest, so the writer must still exist;
  // without one they are just released.
  while (video_codec_->Drain(video_pkt_) == 0) {
    bool paused = false;
    {
      std::lock_guard<std::mutex> lock(pause_mutex_);
      paused = paused_;
    }
    // Packets drained while paused are dropped, just as the tick drops them, and released before
    // the next Drain reuses the packet.
    if (paused) {
      av_packet_unref(video_pkt_);
      continue;
    }
    WriteVideoPacket(video_pkt_);
  }
}

}  // namespace brisko
