#include "hub/blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace blocking_test {

namespace asio = boost::asio;

// A connection that floods the pool with steps, and another's one step queued behind them: the pool takes the
// callers in turn, so the other's runs second, not after the whole flood.
TEST(BlockingPool, TakesStepsInTurnByWhomTheyResume) {
  constexpr int FLOOD = 50;
  server::BlockingPool pool(1);
  asio::io_context io;
  const auto flood = asio::make_strand(io);
  const auto other = asio::make_strand(io);

  // The pool's one thread held until every step is queued.
  std::promise<void> release;
  std::promise<void> holding;
  pool.post([&holding, held = release.get_future().share()] {
    holding.set_value();
    held.wait();
  });
  holding.get_future().wait();

  std::mutex mutex;  // guards ran
  std::vector<std::string> ran;
  int queued = 0, done = 0;
  const auto step = [&](const asio::strand<asio::io_context::executor_type>& caller, std::string name) {
    asio::co_spawn(
        caller,
        [&, name]() -> asio::awaitable<void> {
          auto job = [&mutex, &ran, name] {
            std::lock_guard lock(mutex);
            ran.push_back(name);
          };
          ++queued;
          const auto result = co_await pool.run(std::move(job));
          EXPECT_TRUE(result.has_value());
          ++done;
        },
        asio::detached);
  };
  for (int i = 0; i < FLOOD; ++i) step(flood, "flood");
  for (int i = 0; i < 10'000 && queued < FLOOD; ++i) io.poll();
  step(other, "other");
  for (int i = 0; i < 10'000 && queued < FLOOD + 1; ++i) io.poll();
  ASSERT_EQ(queued, FLOOD + 1);
  release.set_value();
  for (int i = 0; i < 100'000 && done < FLOOD + 1; ++i) io.run_one_for(std::chrono::milliseconds(10));
  ASSERT_EQ(done, FLOOD + 1);

  std::lock_guard lock(mutex);
  const auto at = std::find(ran.begin(), ran.end(), "other") - ran.begin();
  EXPECT_EQ(at, 1) << "after the flood's first step, not its " << FLOOD << "th";
}

}  // namespace blocking_test
