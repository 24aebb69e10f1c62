#include "app/core/qv_meeting_pre_module_model.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wall_clock.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

namespace {

class LaunchRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvMeetingSdkConfig::shared().resetForTesting();
    setWallClockForTesting([this] { return now_; });
  }
  void TearDown() override {
    setWallClockForTesting({});
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  static QvMeetingPreModuleModel fullRecord() {
    return QvMeetingPreModuleModel::fromJson({{"url", "meet.example/ws"},
                                              {"pmi", "8800"},
                                              {"meetingId", "M1"},
                                              {"accountId", "A1"},
                                              {"password", "pw"},
                                              {"name", "Ada"},
                                              {"token", "T1"},
                                              {"sessionId", "S1"}});
  }

  int64_t now_ = 1766116800123;
};

TEST_F(LaunchRecordTest, FillsFromJsonKeysOfTheSameName) {
  const auto record = QvMeetingPreModuleModel::fromJson({{"accountId", "A1"},
                                                         {"cameraForbid", true},
                                                         {"startup", 1766116800000},
                                                         {"zdUrl", {"https://a", "https://b"}},
                                                         {"extension", {{"mac", {{"dsn", "x"}}}}},
                                                         {"Pmi", "ignored: wrong case"},
                                                         {"unknownKey", 1}});
  EXPECT_EQ(record.accountId(), "A1");
  EXPECT_TRUE(record.cameraForbid());
  EXPECT_EQ(record.startup(), 1766116800000);
  EXPECT_EQ(record.zdUrl().size(), 2u);
  EXPECT_EQ(record.extension()["mac"]["dsn"], "x");
  EXPECT_FALSE(record.pmi().has_value());
  EXPECT_FALSE(record.roomId().has_value());
  EXPECT_FALSE(record.startTime().has_value());
  EXPECT_FALSE(record.soundForbid());
}

TEST_F(LaunchRecordTest, QueryKeysInOrder) {
  EXPECT_EQ(fullRecord().wsurl(),
            "wss://meet.example/ws?pmi=8800&meetingId=M1&sn=A1&password=pw&lang=cn&tmpUserId=0&name=Ada"
            "&accountId=A1&deviceId=A1&deviceType=11&token=T1&sid=S1&bizId=wdzs&speex=10&t=1766116800123");
}

TEST_F(LaunchRecordTest, SchemeRule) {
  struct Row {
    const char* name;
    const char* url;
    const char* prefix;
  } rows[] = {
      {"no scheme gets wss", "meet.example/ws", "wss://meet.example/ws?"},
      {"wss kept", "wss://meet.example/ws", "wss://meet.example/ws?"},
      {"ws kept", "ws://meet.example/ws", "ws://meet.example/ws?"},
      {"capital scheme not recognised", "WSS://meet.example/ws", "wss://WSS://meet.example/ws?"},
      {"other scheme not recognised", "https://meet.example/ws", "wss://https://meet.example/ws?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto record = fullRecord();
    record.setUrl(row.url);
    EXPECT_EQ(record.wsurl().rfind(row.prefix, 0), 0u) << record.wsurl();
  }
}

TEST_F(LaunchRecordTest, EmptyOrAbsentEndpointGivesEmptyUrl) {
  QvMeetingPreModuleModel none;
  EXPECT_EQ(none.wsurl(), "");
  auto empty = fullRecord();
  empty.setUrl("");
  EXPECT_EQ(empty.wsurl(), "");
}

TEST_F(LaunchRecordTest, AbsentValuesAreWrittenAsNullWord) {
  auto record = QvMeetingPreModuleModel::fromJson({{"url", "ws://h/ws"}});
  EXPECT_EQ(record.wsurl(),
            "ws://h/ws?pmi=(null)&meetingId=(null)&sn=(null)&password=(null)&lang=cn&tmpUserId=0&name=(null)"
            "&accountId=(null)&deviceId=(null)&deviceType=11&token=(null)&sid=(null)&bizId=wdzs&speex=10"
            "&t=1766116800123");
}

TEST_F(LaunchRecordTest, NameEncoding) {
  struct Row {
    const char* name;
    const char* value;
    const char* encoded;
  } rows[] = {
      {"space and ampersand escaped", "Ada & Bo", "Ada%20%26%20Bo"},
      {"Chinese name unencoded", "张三", "张三"},
      {"percent escaped", "100%", "100%25"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto record = fullRecord();
    record.setName(row.value);
    EXPECT_NE(record.wsurl().find(std::string("&name=") + row.encoded + "&accountId="), std::string::npos)
        << record.wsurl();
  }
}

TEST_F(LaunchRecordTest, EveryValueSurvivesAUrlParser) {
  // Values that would end a query value or add a key when written raw.
  auto record = fullRecord();
  record.setPassword("p&w=1#x+ y");
  record.setToken("t=&k?");
  record.setName("Ada & 张三=#");
  record.setSessionId("s+ /");
  record.setUrl("ws://127.0.0.1:9/ws");
  const QUrl url(QString::fromStdString(record.wsurl()));
  ASSERT_TRUE(url.isValid());
  EXPECT_TRUE(url.fragment().isEmpty());
  const QUrlQuery query(url);
  auto value = [&](const char* key) { return query.queryItemValue(key, QUrl::FullyDecoded).toStdString(); };
  EXPECT_EQ(value("password"), "p&w=1#x+ y");
  EXPECT_EQ(value("token"), "t=&k?");
  EXPECT_EQ(value("name"), "Ada & 张三=#");
  EXPECT_EQ(value("sid"), "s+ /");
  EXPECT_EQ(query.queryItems().size(), 15);
  EXPECT_EQ(value("t"), "1766116800123");
}

TEST_F(LaunchRecordTest, EveryReadTakesAFreshTimeAndToken) {
  auto record = fullRecord();
  const std::string first = record.wsurl();
  now_ += 1;
  record.setToken("T2");
  const std::string second = record.wsurl();
  EXPECT_NE(first, second);
  EXPECT_NE(second.find("&token=T2&"), std::string::npos);
  EXPECT_NE(second.find("&t=1766116800124"), std::string::npos);
}

TEST_F(LaunchRecordTest, UsesConfiguredLanguageAndBusiness) {
  QvMeetingSdkConfig::shared().setLanguage("en");
  QvMeetingSdkConfig::shared().setBizId("other");
  const std::string url = fullRecord().wsurl();
  EXPECT_NE(url.find("&lang=en&"), std::string::npos);
  EXPECT_NE(url.find("&bizId=other&"), std::string::npos);
}

}  // namespace
