// A burst of device reports gives one refresh once the timer of the last one
// runs out; arrival and removal are told apart.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "app/sources/device_refresh.h"

namespace selvane::app {
namespace {

std::vector<int> Modes(const QSignalSpy& spy) {
  std::vector<int> modes;
  for (const auto& call : spy) modes.push_back(call.at(0).toInt());
  return modes;
}

TEST(DeviceRefresh, ABurstGivesOneRefreshAfterTheLastEvent) {
  struct Case {
    std::vector<DeviceChange> burst;
    std::vector<int> modes;
  };
  const std::vector<Case> cases = {
      {{DeviceChange::Added, DeviceChange::Added}, {1}},
      {{DeviceChange::Removed, DeviceChange::Removed}, {2}},
      {{DeviceChange::Added, DeviceChange::Removed}, {2, 1}},
      {{DeviceChange::MediumChanged}, {2, 1}},
  };
  for (const Case& c : cases) {
    DeviceRefresh refresh(400);
    QSignalSpy spy(&refresh, &DeviceRefresh::refresh);
    QElapsedTimer clock;
    clock.start();
    for (size_t i = 0; i < c.burst.size(); ++i) {
      if (i > 0) QTest::qWait(50);  // less than the settle time: the timer restarts
      refresh.OnDeviceEvent({c.burst[i], "sdb", true});
    }
    EXPECT_TRUE(spy.wait(2000));
    QTest::qWait(450);  // no second refresh follows
    EXPECT_EQ(Modes(spy), c.modes);
    EXPECT_GE(clock.elapsed(), 50 * qint64(c.burst.size() - 1) + 400) << "fires after the last event's settle time";
    EXPECT_FALSE(refresh.pending());
  }
}

}  // namespace
}  // namespace selvane::app
