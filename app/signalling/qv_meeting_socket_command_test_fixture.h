#pragma once

// A command manager over a recorded link, its toasts and log lines kept.

#include "app/signalling/qv_meeting_socket_command_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace commandtest {

class FakeLink : public QvMeetingCommandLink {
 public:
  bool isOpen() const override { return open; }
  bool netAvailable() const override { return net; }
  void sendData(const nlohmann::json& dic) override { sent.push_back(dic); }
  void setWsMsgBlk(QvIMSocketConnectionObject::WsMsgBlk block) override { blk = std::move(block); }

  bool open = true;
  bool net = true;
  std::vector<nlohmann::json> sent;
  QvIMSocketConnectionObject::WsMsgBlk blk;
};

// A command manager over `link` whose toasts show nothing.
inline std::shared_ptr<QvMeetingSocketCommandMgr> quietCommandMgr(const std::shared_ptr<FakeLink>& link) {
  auto commands = QvMeetingSocketCommandMgr::initWithLink(link);
  commands->setFailureToast([](const std::string&) {});
  commands->setSuccessToast([](const std::string&) {});
  return commands;
}

class CommandMgrTest : public testing::Test {
 protected:
  CommandMgrTest() : link_(std::make_shared<FakeLink>()), mgr_(QvMeetingSocketCommandMgr::initWithLink(link_)) {
    mgr_->setFailureToast([this](const std::string& t) { toasts_.push_back(t); });
    mgr_->setWarnLog([this](const std::string& t) { warnings_.push_back(t); });
    mgr_->setSystemLog([this](const std::string& t) { systemLines_.push_back(t); });
    mgr_->setSuccessToast([this](const std::string& t) { notices_.push_back(t); });
  }

  std::shared_ptr<FakeLink> link_;
  std::shared_ptr<QvMeetingSocketCommandMgr> mgr_;
  std::vector<std::string> toasts_, warnings_, systemLines_, notices_;
};

}  // namespace commandtest

