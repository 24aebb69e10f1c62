#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class WdSDKUserAuthentication;

// Whether the meeting window offers problem feedback, the tip shown beside
// the offer and the feedback page's address, from the service's user system
// configuration. Own it through a shared_ptr: replies hold it weakly.
// Main thread only.
class QvIMFeedbackModel : public std::enable_shared_from_this<QvIMFeedbackModel> {
 public:
  // The model after a successful answer, nullptr after any other.
  using Completion = std::function<void(const std::shared_ptr<QvIMFeedbackModel>& model)>;

  static constexpr const char* kDisplayFeedbackKey = "ZD_QRCODE_SWITCH";
  static constexpr const char* kExternalInfoKey = "ZD_QRCODE_EXTERNAL_TIPS";
  static constexpr const char* kDisplayOn = "1";
  static constexpr const char* kFeedbackPagePath = "/meeting/problemFeedback.html";

  QvIMFeedbackModel() = default;
  QvIMFeedbackModel(const QvIMFeedbackModel&) = delete;
  QvIMFeedbackModel& operator=(const QvIMFeedbackModel&) = delete;

  void queryDisplayFeedback(Completion completion);
  void queryExternalInfo(Completion completion);
  // The text without its tags (each distinct tag text removed wherever it
  // occurs; an unclosed "<" and what follows it stay), trimmed of white
  // space and line breaks at both ends when `trimWhiteSpace` is set.
  static std::string flattenHTML(const std::string& html, bool trimWhiteSpace);

  // The stored switch inside the stand-alone meeting app, false elsewhere.
  bool displayFeedback() const;
  void setDisplayFeedback(bool value) { displayFeedback_ = value; }
  const std::optional<std::string>& externalInfo() const { return externalInfo_; }
  void setExternalInfo(const std::string& value) { externalInfo_ = value; }
  // "<baseUrl>/meeting/problemFeedback.html", built on each read.
  std::string feedbackH5Addr() const;
  const std::string& picUrl() const { return picUrl_; }
  void setPicUrl(const std::string& value) { picUrl_ = value; }
  const std::string& title() const { return title_; }
  void setTitle(const std::string& value) { title_ = value; }

  // Made on the first query and kept for the model's life.
  const std::shared_ptr<WdSDKUserAuthentication>& reqMgr() const { return reqMgr_; }

 private:
  // Sends the query; a successful reply's "biz" text goes to `apply`.
  void query(const std::string& configKey, bool logReply, std::function<void(const std::string& biz)> apply,
             Completion completion);

  std::shared_ptr<WdSDKUserAuthentication> reqMgr_;
  bool displayFeedback_ = false;
  std::optional<std::string> externalInfo_;
  std::string picUrl_;
  std::string title_;
};
