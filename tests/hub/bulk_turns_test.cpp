// The turns of connections that send more while the hub still works on what they sent: one at a time, in the
// order asked, none lost to a connection that withdrew or ended holding one.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/bulk_turns.hpp"

namespace bulk_turns_test {

namespace asio = boost::asio;
using server::BulkPlace;
using server::BulkTurns;

struct Turns {
  asio::io_context io;
  std::shared_ptr<BulkTurns> turns = std::make_shared<BulkTurns>();
  std::vector<std::string> said;  // "name" as a turn is given, "name withdrawn" as a wait ends without one

  std::shared_ptr<BulkPlace> place(std::optional<server::Lane> lane = std::nullopt) {
    std::shared_ptr<server::LaneChoice> standing;
    if (lane) {
      standing = std::make_shared<server::LaneChoice>();
      standing->untaking = *lane == server::Lane::Wasting;
    }
    return std::make_shared<BulkPlace>(turns, asio::make_strand(io.get_executor()), standing);
  }
  // Waits for `place`'s turn and keeps it, until told to give it back by the test.
  void ask(const std::shared_ptr<BulkPlace>& place, const std::string& name) {
    asio::co_spawn(
        io,
        [this, place, name]() -> asio::awaitable<void> {
          const bool given = co_await place->wait();
          said.push_back(given ? name : name + " withdrawn");
        },
        asio::detached);
    io.poll();
    io.restart();
  }
  void settle() {
    io.poll();
    io.restart();
  }
};

TEST(BulkTurns, OneTurnRunsAtATimeAndTheWaitingTakeItInTheOrderTheyAsked) {
  Turns t;
  const auto a = t.place(), b = t.place(), c = t.place();
  t.ask(a, "a");
  t.ask(b, "b");
  t.ask(c, "c");
  EXPECT_EQ(t.said, (std::vector<std::string>{"a"}));
  EXPECT_EQ(t.turns->waiting(), 2u);
  a->done();
  t.settle();
  EXPECT_EQ(t.said, (std::vector<std::string>{"a", "b"}));
  b->done();
  t.settle();
  c->done();
  // Free again: the next one asking has it at once.
  t.ask(a, "a again");
  EXPECT_EQ(t.said, (std::vector<std::string>{"a", "b", "c", "a again"}));
}

TEST(BulkTurns, AWithdrawnWaitOrAnEndedHolderHandsTheTurnOn) {
  Turns t;
  auto holder = t.place();
  const auto cut = t.place(), next = t.place(), last = t.place();
  t.ask(holder, "holder");
  t.ask(cut, "cut");
  t.ask(next, "next");
  t.ask(last, "last");
  cut->withdraw();
  t.settle();
  EXPECT_EQ(t.said, (std::vector<std::string>{"holder", "cut withdrawn"}));
  // The connection holding the turn ends without giving it back.
  holder.reset();
  t.settle();
  EXPECT_EQ(t.said, (std::vector<std::string>{"holder", "cut withdrawn", "next"}));
  // A place that waits again after a withdrawn wait is queued anew, and given one turn.
  t.ask(cut, "cut again");
  next->done();
  t.settle();
  last->done();
  t.settle();
  EXPECT_EQ(t.said, (std::vector<std::string>{"holder", "cut withdrawn", "next", "last", "cut again"}));
  cut->done();
  EXPECT_EQ(t.turns->waiting(), 0u);
}

// A holder whose peer takes nothing (the last lane, taken up seldom) keeps waiting only those of its lane.
TEST(BulkTurns, EachLaneHasATurnOfItsOwn) {
  Turns t;
  const auto untaking = t.place(server::Lane::Wasting), next_untaking = t.place(server::Lane::Wasting),
             fresh = t.place(server::Lane::Fresh), next_fresh = t.place(server::Lane::Fresh);
  t.ask(untaking, "untaking");
  t.ask(fresh, "fresh");
  t.ask(next_untaking, "next untaking");
  t.ask(next_fresh, "next fresh");
  EXPECT_EQ(t.said, (std::vector<std::string>{"untaking", "fresh"}));
  fresh->done();
  t.settle();
  EXPECT_EQ(t.said, (std::vector<std::string>{"untaking", "fresh", "next fresh"}));
  untaking->done();
  t.settle();
  EXPECT_EQ(t.said, (std::vector<std::string>{"untaking", "fresh", "next fresh", "next untaking"}));
  next_fresh->done();
  next_untaking->done();
  EXPECT_EQ(t.turns->waiting(), 0u);
}

}  // namespace bulk_turns_test
