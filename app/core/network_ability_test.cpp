/*
 * Drives the shared NetworkAbility through forced states and checks both its answers and the
 * notifications it posts. Each table row is a list of steps plus the state names expected over the
 * whole row. The object under test is a process-wide singleton, so the fixture sets a known state
 * before a test and hands control back to the system afterwards.
 */
#include "app/core/network_ability.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::foundation::Notification;

struct Answers {
  bool connected;
  bool wifi;
  bool wwan;
};

// One forced state and the answers expected right after it. Rows that leave out the interface stay
// on index 0, so only their state can count as a change.
struct Step {
  int forced;
  Answers answers;
  int interfaceIndex = 0;  // of the default route
};

struct ForcedStatusRow {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> notified;
};

constexpr Answers kOffline{false, false, false};
constexpr Answers kWiFi{true, true, false};
constexpr Answers kWWAN{true, false, true};

class NetworkAbilityForcedTest : public testing::TestWithParam<ForcedStatusRow> {
 protected:
  void SetUp() override {
    // Forced before the observer is added: a post caused by leaving the system's state is not
    // recorded, and the rows start from offline on interface 0.
    ability_.setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
    token_ = ability_.addNetworkStatusChangedObserver([this](const Notification& note) {
      EXPECT_EQ(note.name, NetworkAbility::kNetworkStatusChangedNotification);
      // A payload of another type is recorded as a marker, so it shows up as a mismatch in the
      // final comparison.
      notified_.push_back(note.userInfo.is_string() ? note.userInfo.get<std::string>() : "<not a text>");
    });
  }
  void TearDown() override {
    // The observer goes first, since it captures this fixture and the return to the system's state
    // below may post once more.
    ability_.removeNetworkStatusChangedObserver(token_);
    ability_.setForcedStatusForTesting(std::nullopt);
  }

  NetworkAbility& ability_ = NetworkAbility::sharedAbility();
  platform::foundation::ObserverToken token_;
  std::vector<std::string> notified_;
};

TEST_P(NetworkAbilityForcedTest, AnswersAndNotifiesOncePerChange) {
  for (const Step& step : GetParam().steps) {
    ability_.setForcedStatusForTesting(step.forced, step.interfaceIndex);
    EXPECT_EQ(ability_.isNetworkConnected(), step.answers.connected) << "forced " << step.forced;
    EXPECT_EQ(ability_.isNetworkWiFi(), step.answers.wifi) << "forced " << step.forced;
    EXPECT_EQ(ability_.isNetworkWWAN(), step.answers.wwan) << "forced " << step.forced;
  }
  // Compared once after the last step, so a surplus, missing or misplaced notification fails the
  // row.
  EXPECT_EQ(notified_, GetParam().notified);
}

// In the interface rows the state stays the same while the index moves. Wi-Fi on 3, 2 and 2 gives
// two notifications: one for leaving offline, one for 3 to 2, none for the repeat. The row names
// become test names, for which GoogleTest takes no spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, NetworkAbilityForcedTest,
    testing::Values(
        ForcedStatusRow{"StayingOfflineNotifiesNothing", {{0, kOffline}, {0, kOffline}}, {}},
        ForcedStatusRow{"WiFiThenWWANThenOffline",
                        {{2, kWiFi}, {1, kWWAN}, {0, kOffline}},
                        {"kNetworkStatusReachableViaWiFi", "kNetworkStatusReachableViaWWAN",
                         "kNetworkStatusNotReachable"}},
        ForcedStatusRow{"RepeatedStateIsNoChange",
                        {{2, kWiFi}, {2, kWiFi}, {0, kOffline}, {0, kOffline}, {2, kWiFi}},
                        {"kNetworkStatusReachableViaWiFi", "kNetworkStatusNotReachable",
                         "kNetworkStatusReachableViaWiFi"}},
        ForcedStatusRow{"WiFiToWiredInTheSameStateIsAChange",
                        {{2, kWiFi, 3}, {2, kWiFi, 2}, {2, kWiFi, 2}},
                        {"kNetworkStatusReachableViaWiFi", "kNetworkStatusReachableViaWiFi"}},
        ForcedStatusRow{"CellularModemSwappedIsAChange",
                        {{1, kWWAN, 4}, {1, kWWAN, 6}},
                        {"kNetworkStatusReachableViaWWAN", "kNetworkStatusReachableViaWWAN"}}),
    [](const testing::TestParamInfo<ForcedStatusRow>& info) { return std::string(info.param.name); });

// Takes the machine's own answer as the reference and forces its opposite, so the test works both
// online and offline.
TEST(NetworkAbilityTest, FollowingTheSystemAgainAgreesWithTheUnforcedAnswer) {
  NetworkAbility& ability = NetworkAbility::sharedAbility();
  ability.setForcedStatusForTesting(std::nullopt);
  const bool systemConnected = ability.isNetworkConnected();
  ability.setForcedStatusForTesting(systemConnected ? NetworkAbility::kNetworkStatusNotReachableValue
                                                    : NetworkAbility::kNetworkStatusReachableViaWiFiValue);
  EXPECT_NE(ability.isNetworkConnected(), systemConnected);
  ability.setForcedStatusForTesting(std::nullopt);
  EXPECT_EQ(ability.isNetworkConnected(), systemConnected);
}

}  // namespace
