/*
 * Feeds the Wi-Fi parsers answers whose right reading is known and checks what they take from
 * them. Most tests compose a buffer with Message and the helpers around it, join several messages
 * where order matters, and run it through parse(), which starts from an empty reading. The last
 * two tests go beyond composed input: one asks the running kernel for a family id, the other swaps
 * the shared Wi-Fi client and then compares the system client with what /sys/class/net shows.
 */
#include "platform/net/wifi_reading.h"

#include "platform/net/wifi_client.h"

#include <gtest/gtest.h>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace wifi_reading_test {
namespace {

using namespace platform::net;

// The kernel hands out family ids at run time, so the number itself carries no meaning. It only
// has to match between the messages built here and the id given to the parser.
constexpr uint16_t kFamily = 28;

// Builds netlink messages the way the kernel sends them.
class Message {
 public:
  // nlmsg_len stays 0 here because the size is not known until the attributes are in; bytes()
  // fills it in. The two headers take 16 + 4 = 20 bytes, so the first attribute starts aligned.
  Message(uint16_t type, uint8_t cmd) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    put(&header, sizeof(header));
    genlmsghdr genl{};
    genl.cmd = cmd;
    put(&genl, sizeof(genl));
  }
  Message& attr(uint16_t type, const void* data, size_t size) {
    nlattr a{};
    // The length counts the attribute header and the payload but not the padding added below. A
    // 6-byte MAC gives nla_len 10 while the attribute takes up 12 bytes.
    a.nla_len = uint16_t(NLA_HDRLEN + size);
    a.nla_type = type;
    put(&a, sizeof(a));
    put(data, size);
    bytes_.resize(NLA_ALIGN(bytes_.size()), 0);
    return *this;
  }
  template <class T>
  Message& value(uint16_t type, T v) {
    return attr(type, &v, sizeof(v));
  }
  // Takes over only the attributes of the inner message and drops its 20 bytes of headers, so the
  // type and command the inner one was built with never matter. The nested flag sits in the type
  // field, so a reader has to mask it off before comparing types.
  Message& nested(uint16_t type, const Message& inner) {
    const size_t skip = NLMSG_HDRLEN + GENL_HDRLEN;
    return attr(uint16_t(type | NLA_F_NESTED), inner.bytes_.data() + skip, inner.bytes_.size() - skip);
  }
  std::vector<uint8_t> bytes() const {
    // Works on a copy, so the message can still grow afterwards. The length is the first field of
    // nlmsghdr, which is why it is written at offset 0.
    std::vector<uint8_t> out = bytes_;
    const auto length = uint32_t(out.size());
    std::memcpy(out.data(), &length, sizeof(length));
    return out;
  }

 private:
  void put(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<uint8_t> bytes_;
};

// Attributes only: the nested payload of a Message.
Message attrs() { return Message(0, 0); }

// Pads each message to the 4-byte boundary at which the next one has to start. The padding is not
// part of the nlmsg_len of the message before it.
std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<uint8_t> out;
  for (const auto& m : messages) {
    out.insert(out.end(), m.begin(), m.end());
    out.resize(NLMSG_ALIGN(out.size()), 0);
  }
  return out;
}

// The end marker of a dump: a netlink header and an int of zero, 16 + 4 = 20 bytes, with no
// generic-netlink header. That is why it is not built with Message.
std::vector<uint8_t> done() {
  nlmsghdr header{};
  header.nlmsg_len = NLMSG_HDRLEN + sizeof(int);
  header.nlmsg_type = NLMSG_DONE;
  std::vector<uint8_t> out(header.nlmsg_len, 0);
  std::memcpy(out.data(), &header, sizeof(header));
  return out;
}

Nl80211Reading parse(const std::vector<uint8_t>& buffer) {
  Nl80211Reading reading;
  parseNl80211Messages(buffer.data(), buffer.size(), kFamily, reading);
  return reading;
}

const uint8_t kApMac[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

// A rate of 0 leaves its attribute out, which lets a test imitate a kernel that sends only one of
// the two. Rates are in units of 100 kbit/s, so 8667 stands for 866.7 Mbit/s; the signal is a
// signed byte in dBm.
std::vector<uint8_t> station(const uint8_t* mac, int8_t signal, uint32_t rate32, uint16_t rate16) {
  Message rate = attrs();
  if (rate32) rate.value(NL80211_RATE_INFO_BITRATE32, rate32);
  if (rate16) rate.value(NL80211_RATE_INFO_BITRATE, rate16);
  Message info = attrs();
  info.value(NL80211_STA_INFO_SIGNAL, signal).nested(NL80211_STA_INFO_TX_BITRATE, rate);
  Message m(kFamily, NL80211_CMD_NEW_STATION);
  m.attr(NL80211_ATTR_MAC, mac, 6).nested(NL80211_ATTR_STA_INFO, info);
  return m.bytes();
}

std::vector<uint8_t> survey(bool inUse, int8_t noise) {
  Message info = attrs();
  // A flag attribute: its presence is the whole message, so it has no payload. For a channel not
  // in use it is left out, not sent as zero.
  if (inUse) info.attr(NL80211_SURVEY_INFO_IN_USE, nullptr, 0);
  info.value(NL80211_SURVEY_INFO_NOISE, noise);
  Message m(kFamily, NL80211_CMD_NEW_SURVEY_RESULTS);
  m.nested(NL80211_ATTR_SURVEY_INFO, info);
  return m.bytes();
}

// The sample mixes the forms the file can take: names with and without leading blanks, and figures
// with and without a trailing dot, where "-52." has to read as -52.
TEST(WifiReadingTest, ProcNetWirelessGivesLevelAndNoiseOfTheNamedLink) {
  const std::string text =
      "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      "wlp2s0: 0000   58.  -52.  -256        0      0      0      0     12        0\n"
      " wlan1: 0000   40   -70   -92         0      0      0      0      0        0\n";
  struct Row {
    const char* name;
    bool listed;
    std::optional<int64_t> level;
    std::optional<int64_t> noise;
  };
  const Row rows[] = {
      {"wlp2s0", true, -52, std::nullopt},  // -256: the driver gives no noise
      {"wlan1", true, -70, -92},
      {"wlan", false, std::nullopt, std::nullopt},  // a prefix of a name is not the name
      {"eth0", false, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto levels = parseProcNetWireless(text, row.name);
    ASSERT_EQ(levels.has_value(), row.listed);
    // For an interface that is not listed, the check above is the whole test and there is nothing
    // to dereference.
    if (!levels) continue;
    EXPECT_EQ(levels->level, row.level);
    EXPECT_EQ(levels->noise, row.noise);
  }
}

TEST(WifiReadingTest, Nl80211AnswersGiveNetworkAccessPointRateSignalAndNoise) {
  Message iface(kFamily, NL80211_CMD_NEW_INTERFACE);
  // The SSID goes out as 9 bytes without a terminator, so its length has to come from the
  // attribute.
  iface.value(NL80211_ATTR_IFINDEX, uint32_t(3)).attr(NL80211_ATTR_SSID, "office-5G", 9);
  const uint8_t otherMac[6] = {0x02, 0, 0, 0, 0, 9};
  // The order is what gives the test its force. The second station would overwrite the address,
  // rate and signal if the last one won, and the unused channel at -60 comes before the one in
  // use, so taking the first survey would give the wrong noise.
  const Nl80211Reading reading =
      parse(join({iface.bytes(), station(kApMac, -48, 8667, 0), station(otherMac, -80, 10, 0), survey(false, -60),
                  survey(true, -93), done()}));
  EXPECT_EQ(reading.ssid, "office-5G");
  EXPECT_EQ(reading.bssid, "02:1a:2b:3c:4d:5e") << "the first station, the access point of a managed link";
  EXPECT_EQ(reading.signal, -48);
  ASSERT_TRUE(reading.txRateMbps);
  EXPECT_DOUBLE_EQ(*reading.txRateMbps, 866.7);
  EXPECT_EQ(reading.noise, -93) << "the channel in use";
  EXPECT_TRUE(reading.done);
}

TEST(WifiReadingTest, RatePrefersTheThirtyTwoBitFigure) {
  struct Row {
    const char* name;
    uint32_t rate32;
    uint16_t rate16;
    double mbps;
  };
  // In the first row the two figures disagree on purpose: 24000 gives 2400.0 Mbit/s and 6553 would
  // give 655.3, so the result tells which one was read. The second row sends no 32-bit figure, and
  // 540 gives 54.0.
  const Row rows[] = {{"both", 24000, 6553, 2400.0}, {"old kernels: 16 bit only", 0, 540, 54.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Nl80211Reading reading = parse(station(kApMac, -60, row.rate32, row.rate16));
    ASSERT_TRUE(reading.txRateMbps);
    EXPECT_DOUBLE_EQ(*reading.txRateMbps, row.mbps);
  }
}

TEST(WifiReadingTest, ErrorsTruncationAndOtherFamiliesEndOrSkipQuietly) {
  nlmsgerr error{};
  // The kernel sends the errno negated, while the reading holds it as a positive number. An error
  // also counts as the end of the answer, so done is expected to be set.
  error.error = -ENODEV;
  nlmsghdr header{};
  header.nlmsg_len = NLMSG_HDRLEN + sizeof(error);
  header.nlmsg_type = NLMSG_ERROR;
  std::vector<uint8_t> errorMessage(header.nlmsg_len);
  std::memcpy(errorMessage.data(), &header, sizeof(header));
  std::memcpy(errorMessage.data() + NLMSG_HDRLEN, &error, sizeof(error));
  const Nl80211Reading failed = parse(errorMessage);
  EXPECT_EQ(failed.error, ENODEV);
  EXPECT_TRUE(failed.done);

  std::vector<uint8_t> cut = station(kApMac, -48, 8667, 0);
  // The station message is 56 bytes long and 50 remain, but its header still claims 56. The MAC
  // attribute lies whole in what is left, and still no address may be reported: a message longer
  // than the buffer is dropped entirely.
  cut.resize(cut.size() - 6);
  const Nl80211Reading truncated = parse(cut);
  EXPECT_FALSE(truncated.bssid);

  // Well formed in everything but the family id, so the id alone has to keep its SSID out.
  Message foreign(kFamily + 1, NL80211_CMD_NEW_INTERFACE);
  foreign.attr(NL80211_ATTR_SSID, "x", 1);
  EXPECT_FALSE(parse(foreign.bytes()).ssid);
}

TEST(WifiReadingTest, FamilyIdComesFromTheControllerAnswer) {
  Message answer(GENL_ID_CTRL, CTRL_CMD_NEWFAMILY);
  // The name is 8 bytes because it includes the terminating zero, unlike an SSID.
  answer.attr(CTRL_ATTR_FAMILY_NAME, "nl80211", 8).value(CTRL_ATTR_FAMILY_ID, uint16_t(kFamily));
  const auto bytes = answer.bytes();
  EXPECT_EQ(parseGenlFamilyId(bytes.data(), bytes.size()), kFamily);
  const auto none = done();
  EXPECT_EQ(parseGenlFamilyId(none.data(), none.size()), 0);
}

TEST(WifiReadingTest, KernelAnswersTheFamilyRequestAsTheParserReadsIt) {
  // The controller is the one family with a fixed id, so this answer can be known in advance on
  // any kernel.
  EXPECT_EQ(resolveGenlFamily("nlctrl"), GENL_ID_CTRL) << "the controller names itself";
  EXPECT_EQ(resolveGenlFamily("no-such-family"), 0) << "an error answer ends the wait at once";
}

TEST(WifiClientTest, SharedClientIsReplaceableAndTheSystemOneReportsNoneWithoutWifi) {
  auto virtualClient = std::make_shared<VirtualWifiClient>();
  {
    const ScopedWifiClient scoped(virtualClient);
    EXPECT_EQ(WifiClient::shared(), virtualClient);
    EXPECT_FALSE(WifiClient::shared()->defaultInterface());
    WifiInterface wlan;
    wlan.name = "wlan0";
    wlan.rssiValue = -40;
    virtualClient->setInterface(wlan);
    ASSERT_TRUE(WifiClient::shared()->defaultInterface());
    EXPECT_EQ(WifiClient::shared()->defaultInterface()->rssiValue, -40);
  }
  // The client that was shared before the scope is not known here, so the test checks only that
  // the virtual one is gone.
  EXPECT_NE(WifiClient::shared(), virtualClient);

  // This machine's own answer: none exactly when no link has a wireless entry.
  bool hasWifi = false;
  std::error_code ec;
  // With an error code passed in, a directory that cannot be opened gives an empty loop and not an
  // exception, and hasWifi stays false.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    hasWifi = hasWifi || std::filesystem::exists(entry.path() / "wireless") ||
              std::filesystem::exists(entry.path() / "phy80211");
  }
  const auto system = createSystemWifiClient()->defaultInterface();
  // Only presence is compared, since the name and the levels depend on the machine that runs the
  // test.
  EXPECT_EQ(system.has_value(), hasWifi);
  if (system) {
    EXPECT_FALSE(system->name.empty());
  }
}

}  // namespace
}  // namespace wifi_reading_test
