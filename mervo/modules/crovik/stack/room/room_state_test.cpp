/*
 * Checks the room's state table in two ways: in full against a list written out by hand, and
 * through a live machine that is asked for good and bad changes. The full comparison is left to a
 * shared checker, which also gets the log prefix and the state names.
 */
#include "mervo/modules/crovik/stack/room/room_state.h"

#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

namespace crovik::testing {
using namespace mervo::state_testing;
}  // namespace crovik::testing

namespace crovik {
namespace {

using S = RoomState;

TEST(RoomStateTest, TableAllowsExactlyTheRoomLifecycle) {
  const std::set<testing::Pair> allowed = {
      {S::Created, S::kInited},       {S::Created, S::kDestroyed},   {S::kInited, S::Entering},
      {S::kInited, S::kDeinited},     {S::Entering, S::EnterFailed}, {S::Entering, S::EnterTimeout},
      {S::Entering, S::Entered},      {S::Entering, S::Exiting},     {S::Entering, S::kDeinited},
      {S::EnterFailed, S::kDeinited}, {S::EnterTimeout, S::kDeinited}, {S::Entered, S::Exiting},
      {S::Entered, S::Exited},        {S::Entered, S::kDeinited},    {S::Exiting, S::ExitTimeout},
      {S::Exiting, S::Exited},        {S::Exiting, S::kDeinited},    {S::ExitTimeout, S::kDeinited},
      {S::Exited, S::kDeinited},      {S::kDeinited, S::kDestroyed},
  };
  // A set swallows duplicates, so a pair typed twice would give 19 here.
  ASSERT_EQ(allowed.size(), 20u);
  testing::checkTransitionTable<RoomState>(
      S::kStateCount, S::Created, allowed, "Room : ",
      {"Created", "kInited", "Entering", "EnterFailed", "EnterTimeout", "Entered", "Exiting", "ExitTimeout", "Exited",
       "kDeinited", "kDestroyed"});
}

TEST(RoomStateTest, QueriesAndResetLeaveTheStateAlone) {
  RoomState state;
  EXPECT_EQ(state.current(), S::Created);
  EXPECT_TRUE(state.isTransitionAllowed(S::Entered, S::Exited));
  // The target is 11, one past the last state, and must be answered with false.
  EXPECT_FALSE(state.isTransitionAllowed(S::kDestroyed, S::kDestroyed + 1));
  ASSERT_TRUE(state.changeState(S::kInited));
  // Refilling the table must not rewind the machine: kInited stays, and the move to Entering still
  // passes.
  state.initTransitions();
  EXPECT_EQ(state.current(), S::kInited);
  EXPECT_TRUE(state.changeState(S::Entering));
  // 99 names no state; the refusal has to leave Entering in place.
  EXPECT_FALSE(state.changeState(99));
  EXPECT_EQ(state.current(), S::Entering);
}

}  // namespace
}  // namespace crovik
