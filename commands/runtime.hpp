#pragma once
// The threads the commands run on: a few task threads that read arguments and answer, and a blocking pool
// for the core's synchronous work (store, files, devices, network), so that a slow operation holds up no
// other command's reading or answering.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace commands {

class Runtime {
 public:
  using Task = std::move_only_function<void()>;

  Runtime(std::size_t task_threads = 2, std::size_t blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on a task thread.
  void spawn(Task task);
  // Runs the job on the blocking pool. The task threads stay up until the job has run, so that the
  // job can hand its answer back with spawn.
  void spawn_blocking(Task job);

  // Waits for every task and job queued or running, then ends the threads.
  void finish();
  // Ends the threads without running what is still queued: those tasks are dropped (a dropped call is
  // answered as cancelled). A running job is waited for.
  void stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  void join();

  // Reset when stopped, which drops the handlers still queued in them.
  std::optional<boost::asio::io_context> tasks_;
  std::optional<boost::asio::io_context> blocking_;
  std::optional<Guard> tasks_work_;
  std::optional<Guard> blocking_work_;
  std::vector<std::thread> task_threads_;
  std::vector<std::thread> blocking_threads_;
};

}  // namespace commands
