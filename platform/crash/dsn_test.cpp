#include "platform/crash/dsn.h"

#include <gtest/gtest.h>

namespace platform::crash {
namespace {

struct DsnCase {
  const char* name;
  const char* text;
  const char* scheme;
  const char* key;
  const char* host;
  int port;
  const char* project;
  const char* hostHeader;
};

class DsnParse : public ::testing::TestWithParam<DsnCase> {};

TEST_P(DsnParse, ReadsAddress) {
  const DsnCase& c = GetParam();
  const std::optional<Dsn> dsn = Dsn::parse(c.text);
  ASSERT_TRUE(dsn.has_value());
  EXPECT_EQ(dsn->scheme, c.scheme);
  EXPECT_EQ(dsn->publicKey, c.key);
  EXPECT_EQ(dsn->host, c.host);
  EXPECT_EQ(dsn->port, c.port);
  EXPECT_EQ(dsn->projectId, c.project);
  EXPECT_EQ(dsn->storePath(), std::string("/api/") + c.project + "/store/");
  EXPECT_EQ(dsn->hostHeader(), c.hostHeader);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DsnParse,
    ::testing::Values(
        DsnCase{"HttpsTakesDefaultPort", "https://0123abcd@reports.example.org/3", "https", "0123abcd",
                "reports.example.org", 443, "3", "reports.example.org"},
        DsnCase{"HttpWithPort", "http://k@127.0.0.1:18095/1", "http", "k", "127.0.0.1", 18095, "1",
                "127.0.0.1:18095"},
        DsnCase{"TrailingSlashAfterProject", "http://k@host/42/", "http", "k", "host", 80, "42", "host"},
        DsnCase{"SecretPartIsDropped", "https://pub:secret@host/7", "https", "pub", "host", 443, "7", "host"},
        DsnCase{"Ipv6Host", "http://k@[::1]:9000/5", "http", "k", "::1", 9000, "5", "[::1]:9000"}),
    [](const ::testing::TestParamInfo<DsnCase>& info) { return info.param.name; });

struct RejectCase {
  const char* name;
  const char* text;
};

class DsnReject : public ::testing::TestWithParam<RejectCase> {};

TEST_P(DsnReject, IsNotAnAddress) { EXPECT_FALSE(Dsn::parse(GetParam().text).has_value()); }

INSTANTIATE_TEST_SUITE_P(
    Table, DsnReject,
    ::testing::Values(RejectCase{"NoKey", "https://reports.example.org/3"},
                      RejectCase{"EmptyKey", "https://@host/3"},
                      RejectCase{"OtherScheme", "ftp://k@host/3"},
                      RejectCase{"NoProject", "https://k@host/"},
                      RejectCase{"NestedPath", "https://k@host/a/3"},
                      RejectCase{"PortNotNumber", "https://k@host:abc/3"},
                      RejectCase{"PortOutOfRange", "https://k@host:70000/3"},
                      RejectCase{"EmptyHost", "https://k@:80/3"},
                      RejectCase{"Empty", ""}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::crash
