#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_channel.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <string>

namespace mervo::net {
namespace log_sender_test {

using loop_test::LogCapture;
using loop_test::LoopRunner;

// The sender is the first column of a line, right-aligned.
std::string senderOf(const std::string& line) {
  const std::string column = line.substr(0, kLogSenderWidth);
  return column.substr(std::min(column.find_first_not_of(' '), column.size()));
}

// A few classes name their lines after themselves; the foundation lines of
// every other file name that file, whatever is compiled beside it.
TEST(FoundationLogSenderTest, LinesOfAClassWithoutANameOfItsOwnCarryItsFileName) {
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string line;
    std::string sender;
  };
  LoopRunner runner;
  const Case cases[] = {
      {"the event channel",
       [&runner] {
         int fds[2] = {-1, -1};
         ASSERT_EQ(::pipe(fds), 0);
         runner.run([&runner, &fds] { EventChannel channel(runner.loop(), fds[0]); });
         ::close(fds[0]);
         ::close(fds[1]);
       },
       "channel ctor", "event_channel.cpp"},
      {"the poller of a new loop", [] { LoopRunner other; }, "PollPoller ctor", "poll_poller.cpp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(kLogInfo);
    c.action();
    const auto lines = log.matching(c.line);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(senderOf(line), c.sender) << line;
  }
}

}  // namespace log_sender_test
}  // namespace mervo::net
