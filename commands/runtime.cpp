/*
 * Runs two thread pools, each a set of threads inside one io_context: tasks go to the first,
 * blocking jobs to the second. Work guards keep idle threads waiting for work until finish or stop
 * lets them go. Both of those join the threads, so neither may be called from a pool thread, which
 * cannot join itself.
 */
#include "commands/runtime.hpp"

#include <boost/asio/post.hpp>
#include <pthread.h>
#include <string>
#include <utility>

namespace commands {

namespace {

std::thread start_command_thread(boost::asio::io_context& context, std::string name) {
  return std::thread([&context, name = std::move(name)] {
    // Linux takes at most 15 characters here and leaves the name unset beyond that. The blocking
    // prefix with index 15 is exactly 15 long; index 100 would be too long.
    pthread_setname_np(pthread_self(), name.c_str());
    context.run();
  });
}

}  // namespace

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads) {
  tasks_.emplace(static_cast<int>(task_threads));
  blocking_.emplace(static_cast<int>(blocking_threads));
  // The guards must exist before the threads start, because run returns at once on a context
  // without work.
  tasks_work_.emplace(tasks_->get_executor());
  blocking_work_.emplace(blocking_->get_executor());
  for (std::size_t i = 0; i < task_threads; ++i)
    task_threads_.push_back(start_command_thread(*tasks_, "vorlek-cmd-" + std::to_string(i)));
  for (std::size_t i = 0; i < blocking_threads; ++i)
    blocking_threads_.push_back(start_command_thread(*blocking_, "vorlek-block-" + std::to_string(i)));
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(Task task) {
  if (tasks_) boost::asio::post(*tasks_, std::move(task));
}

void Runtime::spawn_blocking(Task job) {
  if (!blocking_ || !tasks_) return;
  // The captured guard counts as work on the task context until the job is destroyed, so during
  // finish the task threads are still there to run what the job spawns.
  boost::asio::post(*blocking_, [job = std::move(job), keep = Guard(tasks_->get_executor())]() mutable {
    job();
  });
}

void Runtime::finish() {
  // The task threads end once nothing is queued and no job holds them; jobs are only started from
  // tasks, so the blocking pool is idle by then.
  tasks_work_.reset();
  for (auto& thread : task_threads_) thread.join();
  task_threads_.clear();
  blocking_work_.reset();
  for (auto& thread : blocking_threads_) thread.join();
  blocking_threads_.clear();
  stop();
}

// Can be called again, as the destructor does after finish: the contexts are then empty and the
// thread lists cleared, so nothing happens.
void Runtime::stop() {
  if (tasks_) tasks_->stop();
  if (blocking_) blocking_->stop();
  join();
  tasks_work_.reset();
  blocking_work_.reset();
  // Dropping the contexts drops what they still hold.
  blocking_.reset();
  // Goes after the blocking context, whose dropped jobs still release their guards on this one.
  tasks_.reset();
}

void Runtime::join() {
  for (auto& thread : task_threads_) thread.join();
  task_threads_.clear();
  for (auto& thread : blocking_threads_) thread.join();
  blocking_threads_.clear();
}

}  // namespace commands
