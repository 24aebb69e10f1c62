/*
 * Asks the service for two settings and keeps the answers in the model. Both queries run through
 * one routine and differ in the key, in whether the reply is logged and in a small function that
 * stores the text. That function runs only for a successful reply with a text value, so a failed
 * query leaves the earlier value in place.
 */
#include "app/core/qvim_feedback_model.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_user_authentication.h"

#include <QString>

using nlohmann::json;

void QvIMFeedbackModel::queryDisplayFeedback(Completion completion) {
  // Only the exact text "1" switches the offer on; "true" reads as off. The bare `this` relies on
  // query() calling the lambda only while it holds a locked pointer to the model.
  query(kDisplayFeedbackKey, true, [this](const std::string& biz) { displayFeedback_ = biz == kDisplayOn; },
        std::move(completion));
}

void QvIMFeedbackModel::queryExternalInfo(Completion completion) {
  query(kExternalInfoKey, false, [this](const std::string& biz) { externalInfo_ = flattenHTML(biz, true); },
        std::move(completion));
}

void QvIMFeedbackModel::query(const std::string& configKey, bool logReply,
                              std::function<void(const std::string& biz)> apply, Completion completion) {
  if (!reqMgr_) reqMgr_ = WdSDKUserAuthentication::create();
  // Empty unless a shared_ptr owns the model; replies would then be dropped.
  std::weak_ptr<QvIMFeedbackModel> weak = weak_from_this();
  reqMgr_->queryUserSysConfig(configKey, [weak, logReply, apply = std::move(apply),
                                          completion = std::move(completion)](const json& reply) {
    auto self = weak.lock();
    // With the model gone, the completion is not called at all, not even with nullptr.
    if (!self) return;
    if (logReply) {
      WdSDKFlowLogManager::sharedInstance().insertInfoLog(
          "info is " + WdSDKUserAuthentication::maskedForLog(reply).dump());
    }
    const auto biz = reply.find("biz");
    const bool answered = WdSDKUserAuthentication::resultCode(reply) == WdSDKUserAuthentication::kSuccessCode &&
                          biz != reply.end() && biz->is_string();
    // Stored before the completion runs, so the completion already reads the new value.
    if (answered) apply(biz->get<std::string>());
    if (completion) completion(answered ? self : nullptr);
  });
}

std::string QvIMFeedbackModel::flattenHTML(const std::string& html, bool trimWhiteSpace) {
  std::string text = html;
  // The scan walks the original text; removals apply to the working copy.
  size_t at = 0;
  while (at < html.size()) {
    const size_t open = html.find('<', at);
    if (open == std::string::npos) break;
    const size_t close = html.find('>', open);
    if (close == std::string::npos) break;  // an unclosed "<" stays with what follows it
    const std::string tag = html.substr(open, close - open + 1);
    // Removes every copy of this tag text at once: for "<br>a<br>b<br>" the first pass leaves "ab"
    // and later passes find nothing.
    for (size_t found = text.find(tag); found != std::string::npos; found = text.find(tag, found)) {
      text.erase(found, tag.size());
    }
    at = close;
  }
  if (trimWhiteSpace) text = QString::fromStdString(text).trimmed().toStdString();
  return text;
}

bool QvIMFeedbackModel::displayFeedback() const {
  return QvMeetingSdkConfig::shared().isQvMeetingApp() && displayFeedback_;
}

std::string QvIMFeedbackModel::feedbackH5Addr() const {
  return QvMeetingSdkConfig::shared().baseUrl() + kFeedbackPagePath;
}
