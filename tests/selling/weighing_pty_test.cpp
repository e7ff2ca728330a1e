// Weighing through the real serial driver: an 8217 scale played on a pseudo-terminal.
#include "selling/weighing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/selling/scale_till.hpp"
#include "tests/support/scale_simulator.hpp"

namespace weighing_pty_test {
namespace {

using testing_support::ScaleSimulator;
using Bytes = ScaleSimulator::Bytes;
using Chunks = std::vector<ScaleSimulator::Chunk>;

// Frames the text as the played scale sends it: a start byte 0x02 ahead and a carriage return
// behind.
Bytes frame(std::string_view text) {
  Bytes bytes{0x02};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0x0D);
  return bytes;
}

class PtyWeighing : public testing_support::ScaleTill {
 protected:
  // The simulator answers the command W with one frame of 1.234 and stays silent on everything
  // else.
  PtyWeighing()
      : simulator(testing_support::mettler8217_request, [](const Bytes& command) {
          return command == Bytes{'W'} ? Chunks{{frame("1.234")}} : Chunks{};
        }) {
    {
      // The block gives the lock back before the scale is saved below, because saving a scale
      // takes the same lock.
      auto guard = till->scale_connection.mutex.lock();
      EXPECT_TRUE(guard.has_value());
      till::scale_slot(till->scale_connection.value).open = nullptr;  // the serial drivers
    }
    add_weighed_items();
    ScaleConfig c = testing_support::counter_scale();
    c.protocol = {ScaleProtocol::Mettler8217{}};
    // The port exists only once the simulator has been constructed, so the settings are built
    // here.
    c.serial = SerialSettings{simulator.port(), 9600, 7, Parity::Even, 1};
    saved(c);
  }

  ScaleSimulator simulator;
};

TEST_F(PtyWeighing, ReadsAStableWeightAndStoresIt) {
  auto reading = scale_ops::read_weight(*till, session, "beef", std::nullopt, 1000);
  ASSERT_TRUE(reading.has_value()) << reading.error().message();
  EXPECT_EQ(reading->grams, 1234);
  EXPECT_EQ(reading->quantity, pricing::Quantity{1234});
  EXPECT_EQ(reading->net, false);
  EXPECT_EQ(row("SELECT grams, quantity, net FROM scale_readings"), "1234|1.234|0");
  // A stable first answer ends the reading, so no second request is sent.
  EXPECT_EQ(simulator.requests().size(), 1u);
}

TEST_F(PtyWeighing, AnUnpluggedScaleIsTriedOnceMoreThenReportedGone) {
  // Opens the connection while the scale still answers, so that unplugging it breaks a connection
  // the till has kept.
  ASSERT_TRUE(scale_ops::test_scale(*till, session, 1000).has_value());
  simulator.unplug();
  auto gone = scale_ops::read_weight(*till, session, "beef", std::nullopt, 500);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "scale_not_connected");
  // The second try belongs to the same call, so only one event is raised and no reading is stored.
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"scale_not_connected"});
  EXPECT_EQ(row("SELECT count(*) FROM scale_readings"), "0");
}

}  // namespace
}  // namespace weighing_pty_test
