// The order in which the hub's threads take up connections' work: by the connection's standing, no more takers
// than threads, each lane taken in turn, nothing queued outliving its io_context.
#include "hub/lanes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace lanes_test {

namespace asio = boost::asio;
using server::Lane;
using server::LaneChoice;

struct Connection {
  std::shared_ptr<LaneChoice> choice = std::make_shared<LaneChoice>();
  asio::any_io_executor executor;
};

struct Threads {
  explicit Threads(std::size_t workers) : workers(workers) {}
  asio::io_context io;
  std::size_t workers;
  std::vector<std::string> ran;

  // `wasting`: of an address whose connections end without a request.
  Connection connection(Lane lane, bool wasting = false) {
    Connection c;
    c.choice->known = lane == Lane::Known;
    c.choice->untaking = lane == Lane::Wasting && !wasting;
    c.choice->handshaking = lane == Lane::Handshake || (lane == Lane::Wasting && wasting);
    c.choice->wasting = wasting;
    c.executor = server::lane_executor(io.get_executor(), workers, c.choice);
    return c;
  }
  void post(const Connection& c, std::string name) {
    asio::post(c.executor, [this, name = std::move(name)] { ran.push_back(name); });
  }
};

// Handshakes newest first: the one that has waited longest is the one the registry cuts first to make room. An
// address whose connections end without a request has its handshakes taken up with peers that take nothing, in
// the order they became ready, and its other work as anyone's.
TEST(Lanes, TakesUpKnownCallersFirstThenOthersThenHandshakesThenPeersThatGiveNothing) {
  Threads t(1);
  const auto untaking = t.connection(Lane::Wasting), fresh = t.connection(Lane::Fresh),
             known = t.connection(Lane::Known), handshake = t.connection(Lane::Handshake),
             storming = t.connection(Lane::Wasting, true), asking = t.connection(Lane::Fresh, true);
  t.post(untaking, "untaking 1");
  t.post(storming, "storming 1");
  t.post(handshake, "handshake 1");
  t.post(fresh, "fresh 1");
  t.post(untaking, "untaking 2");
  t.post(known, "known 1");
  t.post(handshake, "handshake 2");
  t.post(storming, "storming 2");
  t.post(asking, "asking");
  t.post(fresh, "fresh 2");
  t.post(known, "known 2");
  t.io.run();
  EXPECT_EQ(t.ran, (std::vector<std::string>{"known 1", "known 2", "fresh 1", "asking", "fresh 2", "handshake 2",
                                             "handshake 1", "untaking 1", "storming 1", "untaking 2",
                                             "storming 2"}));
}

TEST(Lanes, TheLaneIsTheConnectionsStandingWhenItsWorkIsQueued) {
  Threads t(1);
  const auto a = t.connection(Lane::Fresh), b = t.connection(Lane::Fresh);
  t.post(a, "a");
  t.post(b, "b before");
  b.choice->known = true;  // its caller was accepted meanwhile
  t.post(b, "b after");
  t.io.run();
  EXPECT_EQ(t.ran, (std::vector<std::string>{"b after", "a", "b before"}));
}

// Work that becomes ready outside the lanes (an accept, a completion yet to reach its strand) waits behind the
// work in progress only, not behind every piece queued: one taker per thread.
TEST(Lanes, NoMoreTakersThanThreads) {
  for (const std::size_t workers : {1u, 2u}) {
    Threads t(workers);
    const auto untaking = t.connection(Lane::Wasting);
    for (int i = 0; i < 6; ++i) t.post(untaking, "untaking");
    asio::post(t.io, [&t] { t.ran.push_back("outside"); });
    t.io.run();
    ASSERT_EQ(t.ran.size(), 7u);
    EXPECT_EQ(t.ran[workers], "outside") << workers << " threads";
  }
}

TEST(Lanes, TheLastLaneIsTakenUpNowAndThenWhileTheFirstNeverEmpties) {
  Threads t(1);
  const auto known = t.connection(Lane::Known), untaking = t.connection(Lane::Wasting);
  t.post(untaking, "untaking");
  int known_before = 0;
  // Each known piece queues the next, so the first lane is never empty.
  std::function<void()> again = [&] {
    if (t.ran.empty()) {
      ++known_before;
      asio::post(known.executor, again);
    }
  };
  asio::post(known.executor, again);
  t.io.run();
  EXPECT_EQ(t.ran, (std::vector<std::string>{"untaking"}));
  EXPECT_LT(known_before, 24);
}

// Each lane's pieces queue the next, so none of them ever empties: each is taken in every 24 takes.
TEST(Lanes, EachLaneIsTakenInTurnWhileAllHaveWork) {
  Threads t(1);
  const std::vector<std::pair<Lane, std::string>> lanes = {
      {Lane::Known, "known"}, {Lane::Fresh, "fresh"}, {Lane::Handshake, "handshake"}, {Lane::Wasting, "untaking"}};
  std::vector<Connection> connections;
  for (const auto& [lane, name] : lanes) connections.push_back(t.connection(lane));
  constexpr std::size_t TAKES = 480, BOUND = 24;
  std::vector<std::function<void()>> again(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    again[i] = [&, i] {
      t.ran.push_back(lanes[i].second);
      if (t.ran.size() < TAKES) asio::post(connections[i].executor, again[i]);
    };
    asio::post(connections[i].executor, again[i]);
  }
  t.io.run();
  for (std::size_t from = 0; from + BOUND <= t.ran.size() - lanes.size(); ++from)
    for (const auto& [lane, name] : lanes)
      ASSERT_NE(std::find(t.ran.begin() + static_cast<std::ptrdiff_t>(from),
                          t.ran.begin() + static_cast<std::ptrdiff_t>(from + BOUND), name),
                t.ran.begin() + static_cast<std::ptrdiff_t>(from + BOUND))
          << name << " not taken within " << BOUND << " takes from take " << from;
  EXPECT_GT(std::count(t.ran.begin(), t.ran.end(), "known"), static_cast<std::ptrdiff_t>(TAKES * 3 / 4))
      << "the first lane still goes first";
}

// A connection whose place goes to a till of the branch: what it has queued moves to the first lane, behind what
// is there already, and so does what it queues next.
TEST(Lanes, AHastenedConnectionsWorkGoesFirst) {
  for (const bool hastened : {false, true}) {
    Threads t(1);
    const auto untaking = t.connection(Lane::Wasting), known = t.connection(Lane::Known),
               fresh = t.connection(Lane::Fresh);
    auto strand = asio::make_strand(untaking.executor);
    asio::post(strand, [&] { t.ran.push_back("untaking 1"); });
    t.post(known, "known");
    t.post(fresh, "fresh");
    if (hastened) server::lanes_of(t.io.get_executor()).hasten(untaking.choice);
    asio::post(strand, [&] {
      t.ran.push_back("untaking 2");
      t.post(fresh, "fresh after");
      asio::post(strand, [&] { t.ran.push_back("untaking 3"); });
    });
    t.io.run();
    const std::vector<std::string> first = {"known", "untaking 1", "untaking 2", "untaking 3", "fresh", "fresh after"},
                                   last = {"known", "fresh", "untaking 1", "untaking 2", "fresh after", "untaking 3"};
    EXPECT_EQ(t.ran, hastened ? first : last)
        << hastened;
  }
}

// While no piece of work can take memory of its own, a strand's work is still taken up, all of it in order: its
// invoker is queued in its connection's own piece. Work queued outside a strand is refused to its poster then.
TEST(Lanes, AStrandRunsOnWhileTheLanesCannotGrow) {
  Threads t(2);
  const auto fresh = t.connection(Lane::Fresh);
  auto& lanes = server::lanes_of(t.io.get_executor());
  lanes.on_grow = [] { throw std::bad_alloc(); };
  auto strand = asio::make_strand(fresh.executor);
  for (int i = 0; i < 50; ++i) asio::post(strand, [&t, i] { t.ran.push_back(std::to_string(i)); });
  EXPECT_THROW(asio::post(fresh.executor, [] {}), std::bad_alloc);
  t.io.run();
  ASSERT_EQ(t.ran.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(t.ran[static_cast<std::size_t>(i)], std::to_string(i));

  lanes.on_grow = nullptr;
  t.io.restart();
  t.post(fresh, "once memory is back");
  t.io.run();
  EXPECT_EQ(t.ran.back(), "once memory is back");
}

TEST(Lanes, AStrandOnTheLanesRunsItsWorkInOrderAndItsTimers) {
  Threads t(2);
  const auto fresh = t.connection(Lane::Fresh);
  auto strand = asio::make_strand(fresh.executor);
  asio::steady_timer timer(strand, std::chrono::milliseconds(1));
  timer.async_wait([&](boost::system::error_code) { t.ran.push_back("timer"); });
  for (int i = 0; i < 3; ++i) asio::post(strand, [&t, i] { t.ran.push_back(std::to_string(i)); });
  t.io.run();
  EXPECT_EQ(t.ran, (std::vector<std::string>{"0", "1", "2", "timer"}));
}

TEST(Lanes, WorkStillQueuedIsDroppedWithItsContext) {
  auto held = std::make_shared<int>(0);
  {
    Threads t(1);
    const auto fresh = t.connection(Lane::Fresh);
    asio::post(fresh.executor, [held] {});
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace lanes_test
