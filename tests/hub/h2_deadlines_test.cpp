/*
 * Checks the deadline arithmetic of an HTTP/2 connection without a network: h2_waits tells what
 * the connection waits for and when that is due, h2_overdue what is late. Both work on the
 * streams, timing and limits that the fixture holds and on a time passed in. The tests therefore
 * set moments relative to one fixed now and compare exact results, without sleeping.
 */
#include "hub/h2_deadlines.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace h2_deadlines_test {

using namespace std::chrono_literals;
using server::H2Clock;

// The members are public because the set_up lambdas in the second test reach them through a plain
// H2Deadlines reference.
class H2Deadlines : public ::testing::Test {
 public:
  H2Deadlines() {
    // The four limits all differ, so a due time shows which of them it came from.
    limits.body = 30s;
    limits.answer = 20s;
    limits.stall = 1s;
    limits.idle = 60s;
    hold->peers = std::make_shared<server::PeerHold>(1 << 20, 1 << 20);
  }
  // A stream begun `ago`, still arriving unless told otherwise.
  server::H2Stream& stream(std::int32_t id, H2Clock::duration ago) {
    // A second call with the same id replaces the stream. The returned reference is good only
    // while its entry stays in the map.
    auto made = std::make_shared<server::H2Stream>(id, strand, hold);
    made->begun = now - ago;
    return *(streams[id] = std::move(made));
  }

  boost::asio::io_context io;
  server::Strand strand = boost::asio::make_strand(io.get_executor());
  std::shared_ptr<server::ConnectionHold> hold = std::make_shared<server::ConnectionHold>();
  server::ConnectionLimits limits;
  server::H2Streams streams;
  server::H2Timing timing;
  // Read once per test, so that due times can be compared for equality.
  const H2Clock::time_point now = H2Clock::now();
};

// Each thing a connection waits for gives its due time, the earliest of them its deadline; an answer the peer has
// taken nothing of for the stall limit is stalled.
TEST_F(H2Deadlines, TheEarliestOfWhatTheConnectionWaitsForIsItsDeadline) {
  // 60 s of idle time less the 10 s already passed leaves 50 s.
  timing.last_exchange = now - 10s;
  auto waits = server::h2_waits(streams, timing, limits, now);
  EXPECT_TRUE(waits.idle);
  EXPECT_EQ(waits.due, now + 50s) << "idle since the last exchange";

  // Begun 25 s ago with 30 s for the body, so 5 s remain. An open stream also ends idleness.
  stream(1, 25s);
  waits = server::h2_waits(streams, timing, limits, now);
  EXPECT_TRUE(waits.arriving);
  EXPECT_FALSE(waits.idle);
  EXPECT_EQ(waits.due, now + 5s) << "the body's time from the stream's start";

  // Three times compete now: the body at 5 s, the answer at 2 s, and the stall at 500 ms, which is
  // 1 s from the last progress 500 ms ago. The earliest wins.
  auto& answered = stream(3, 1s);
  answered.arriving = false;
  answered.answer_due = now + 2s;
  timing.progressed = now - 500ms;
  waits = server::h2_waits(streams, timing, limits, now);
  EXPECT_TRUE(waits.answering);
  EXPECT_FALSE(waits.stalled);
  EXPECT_EQ(waits.due, now + 500ms) << "the stall limit from the last bytes taken";

  // With 2 s since the last progress the stall limit has passed. It no longer sets a due time, and
  // the answer's 2 s come before the body's 5 s.
  timing.progressed = now - 2s;
  waits = server::h2_waits(streams, timing, limits, now);
  EXPECT_TRUE(waits.stalled);
  EXPECT_EQ(waits.due, now + 2s) << "stalled, the answer's own deadline";

  // With stream 1 gone and stream 3 reset, the write alone counts: 20 s less the 19 s it has run.
  // Erasing stream 1 leaves the reference to stream 3 valid.
  streams.erase(1);
  answered.reset = true;
  timing.writing = true;
  timing.write_started = now - 19s;
  timing.progressed = now;
  waits = server::h2_waits(streams, timing, limits, now);
  EXPECT_EQ(waits.due, now + 1s) << "a reset stream has no deadlines; the write has the answer's time";
}

// At a deadline, late answers are reset and the connection goes on, unless something else is late: a request's
// body, a write, or, once the late answers are reset, idleness.
TEST_F(H2Deadlines, ResetsLateAnswersAndCutsWhatElseIsLate) {
  const struct {
    const char* what;
    std::function<void(H2Deadlines&)> set_up;
    // The two expectations are independent: a late answer is still listed when the connection is
    // to be cut.
    bool late_answer;
    bool cut;
  } cases[] = {
      {"an answer past its deadline", [](H2Deadlines& t) { t.timing.last_exchange = t.now; }, true, false},
      {"an answer past its deadline, the connection idle for long", [](H2Deadlines& t) {
         t.timing.last_exchange = t.now - 2min;
       }, true, true},
      {"the same with a request still with the router", [](H2Deadlines& t) {
         t.timing.last_exchange = t.now - 2min;
         // A request still being worked on keeps the connection from counting as idle, so the same
         // two minutes do not cut it.
         t.timing.working = 1;
       }, true, false},
      {"a body past its time", [](H2Deadlines& t) {
         t.timing.last_exchange = t.now;
         // One second over the 30 s body limit, under an id other than the late answer's.
         t.stream(5, 31s);
       }, true, true},
      {"a write past the answer's time", [](H2Deadlines& t) {
         t.timing.last_exchange = t.now;
         t.timing.writing = true;
         t.timing.write_started = t.now - 21s;
       }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    streams.clear();
    // This also wipes last_exchange, so every row sets it again.
    timing = {};
    auto& late = stream(1, 30s);
    late.arriving = false;
    // Each row starts from this one late answer, 1 ms past due; set_up runs afterwards and adds
    // what the row is about.
    late.answer_due = now - 1ms;
    c.set_up(*this);
    const auto overdue = server::h2_overdue(streams, timing, limits, now);
    EXPECT_EQ(overdue.late.size(), c.late_answer ? 1u : 0u);
    EXPECT_EQ(overdue.cut, c.cut);
  }
}

}  // namespace h2_deadlines_test
