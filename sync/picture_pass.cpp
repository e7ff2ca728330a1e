/*
 * Works out what each wanted address needs, has worker threads prepare the pictures and handles
 * their results one at a time. The workers claim indices into a shared job list and put each
 * outcome on a mutex-guarded queue, which the calling thread empties. The workers touch neither
 * the store nor the hooks, so both are used from the calling thread alone. The steps depend on
 * their order: pruning comes before the listing, the listing before the plan, and the job list
 * must be final before the threads start.
 */
#include "sync/picture_pass.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.hpp"
#include "records/utf8_text.hpp"
#include "sync/picture_folder.hpp"
#include "sync/picture_kinds.hpp"

namespace images {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Prepared = std::expected<Picture, ImageError>;

// The longest the pass's thread waits for a result before it asks again whether the till is
// stopping or the device has changed.
constexpr auto RESULT_WAIT = std::chrono::milliseconds(100);

// The reference points into the source, so it is valid only as long as the job it came from.
const std::string& address_of(const PictureSource& source) {
  if (const auto* remote = std::get_if<picture_source::Remote>(&source.value)) return remote->address;
  return std::get<picture_source::Saved>(source.value).address;
}

// Results travel from the picture threads to the pass's thread, each with its job index.
class Results {
 public:
  struct Item {
    std::size_t job = 0;
    Prepared result;
    bool threw = false;  // the preparation threw: the result says nothing about the picture
  };
  enum class Wait { Got, TimedOut, Finished };

  // Must run before the sender's thread starts. Otherwise wait_for could see an empty queue and no
  // senders, and report Finished while a thread is still about to send.
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void sender_done() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    arrived_.notify_all();
  }
  // False once the pass has stopped receiving.
  bool send(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(item));
    }
    arrived_.notify_all();
    return true;
  }
  // Drops results nobody will take. From here on send answers false, which makes a thread leave
  // its loop.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  // Finished once every sender is done and every item was taken.
  Wait wait_for(std::chrono::milliseconds timeout, std::optional<Item>& out) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up, so a result sent earlier is
    // not missed and a spurious wake-up does no harm.
    arrived_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
    // The queue is looked at before the sender count: the last thread may send its result and
    // finish before this thread wakes, and that result still has to be delivered.
    if (!queue_.empty()) {
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
      return Wait::Got;
    }
    return senders_ == 0 ? Wait::Finished : Wait::TimedOut;
  }

 private:
  std::mutex mutex_;  // guards the members below
  std::condition_variable arrived_;
  std::deque<Item> queue_;
  std::size_t senders_ = 0;
  bool closed_ = false;
};

// The picture threads of one pass. However the pass ends, the threads are told to stop and joined.
class PictureThreads {
 public:
  PictureThreads(const PictureClient& client, const std::vector<PictureSource>& jobs, Results& results)
      : client_(client), jobs_(jobs), results_(results) {}
  PictureThreads(const PictureThreads&) = delete;
  PictureThreads& operator=(const PictureThreads&) = delete;
  // The stop flag goes first so that running downloads can end, and the join goes last because the
  // threads use this object until they return. A std::thread destroyed while still joinable would
  // end the program.
  ~PictureThreads() {
    stop_.store(true);
    results_.close();
    for (auto& thread : threads_) thread.join();
  }

  void start(std::size_t count) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      results_.add_sender();
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error& e) {
        // Takes back the count added above. Without this the number of senders would never reach
        // zero and the pass would wait for ever. If no thread starts at all, wait_for reports
        // Finished at once and the jobs are left for a later pass.
        results_.sender_done();
        SPDLOG_INFO("a picture download thread did not start error={}", e.what());
      }
    }
  }
  void stop() { stop_.store(true); }
  bool stopping() const { return stop_.load(); }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "vorlek-picture");
    // Its destructor runs on every way out of run, so each return below also lowers the sender
    // count.
    struct Done {
      Results& results;
      ~Done() { results.sender_done(); }
    } done{results_};
    while (!stop_.load()) {
      // Each index is handed out once, so no two threads share a job. The counter runs past the
      // end by one for each thread that finds no work: 3 jobs and 4 threads can leave it at 7.
      const std::size_t job = next_.fetch_add(1);
      if (job >= jobs_.size()) return;
      Results::Item item = prepare(job);
      // A job cut short by the stop is no failure of its picture; a later pass prepares it again.
      if (!item.result && stop_.load()) return;
      if (!results_.send(std::move(item))) return;
    }
  }

  // What the preparation can throw: running out of memory (or a size no container holds), or a lock the
  // system refuses. None of them says anything about the picture. Anything else is a fault and ends
  // the program.
  Results::Item prepare(std::size_t job) const {
    try {
      return {job, fetch_picture(client_, jobs_[job], &stop_), false};
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const std::system_error&) {
    }
    // The Read error only fills the result. The true flag is what keeps sync_images from taking it
    // as proof of a bad saved file and deleting that file.
    return {job, std::unexpected(ImageError{image_error::Read{"the picture reader stopped with an error"}}), true};
  }

  const PictureClient& client_;
  // Held by reference and read without a lock, so the vector must not change while the threads
  // run.
  const std::vector<PictureSource>& jobs_;
  Results& results_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Announces pending changes after every `batch` of them, or once `interval` has passed since the last time.
class Announcer {
 public:
  Announcer(PictureHooks& hooks, unsigned batch, std::chrono::nanoseconds interval)
      : hooks_(hooks), batch_(batch), interval_(interval) {}

  void changed() {
    ++pending_;
    announce_if_due();
  }
  void announce_if_due() {
    // With a batch of 10 and an interval of one second, 3 changes wait until a second has passed
    // since the last announcement, while the tenth change is announced at once. The first interval
    // counts from construction.
    if (pending_ > 0 && (pending_ >= batch_ || Clock::now() - last_ >= interval_)) announce();
  }
  void finish() {
    if (pending_ > 0) announce();
  }

 private:
  void announce() {
    hooks_.announce_changes();
    pending_ = 0;
    last_ = Clock::now();
  }

  PictureHooks& hooks_;
  unsigned batch_;
  std::chrono::nanoseconds interval_;
  Clock::time_point last_ = Clock::now();
  std::size_t pending_ = 0;
};

// A saved copy that fails so is deleted: it cannot be shown, and a fresh download may do better.
bool cannot_be_shown(const ImageError& error) {
  return error.is<image_error::TooLarge>() || error.is<image_error::TooBigToShrink>() ||
         error.is<image_error::Read>();
}

}  // namespace

std::expected<Picture, ImageError> fetch_picture(const PictureClient& client, const PictureSource& source,
                                                 const std::atomic<bool>* stop) {
  if (const auto* remote = std::get_if<picture_source::Remote>(&source.value)) {
    auto picture = download(client, remote->address, stop);
    if (!picture) return std::unexpected(std::move(picture.error()));
    // A download that the decoder or encoder could not handle comes back unchanged from here,
    // whereas a saved file with the same outcome becomes a Read error below.
    return shrink_download(std::move(*picture));
  }

  const auto& saved = std::get<picture_source::Saved>(source.value);
  auto bytes = platform::files::read_file(saved.path);
  if (!bytes) return std::unexpected(io_error(bytes.error()));
  if (!*bytes) return std::unexpected(io_error(std::make_error_code(std::errc::no_such_file_or_directory)));
  // The kind comes from the bytes, not from the file's extension, so a misnamed file is still
  // given to the right decoder.
  const auto kind = sniff_kind(**bytes);
  if (!kind) return std::unexpected(ImageError{image_error::Read{"the saved file is not a picture"}});
  Picture picture{std::move(**bytes), std::string(*kind)};
  auto outcome = shrink_or_keep(picture);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto* shrunk = outcome->get<shrink_outcome::Shrunk>()) return std::move(shrunk->picture);
  // Reported as Read so that sync_images deletes the saved copy and, once it is gone, notes no
  // failure: the next pass can then download the picture without a waiting time.
  if (const auto* failed = outcome->get<shrink_outcome::CouldNotShrink>())
    return std::unexpected(ImageError{image_error::Read{failed->text}});
  // Reached for Keep: the bytes go back as they were read, and sync_images passes them to
  // save_picture like a shrunk picture.
  return picture;
}

std::vector<std::string> order_wanted(std::span<const WantedPicture> wanted,
                                      std::span<const std::optional<std::string>> key_items) {
  // Each item's first key among the keys that show an item.
  std::map<std::string_view, std::size_t> position;
  std::size_t shown = 0;
  for (const auto& item : key_items) {
    if (!item) continue;
    // The first key of an item wins. The counter also advances for a repeated item, which leaves
    // gaps but keeps the order: keys A, none, B, A, C give A 0, B 1 and C 3.
    position.try_emplace(*item, shown++);
  }
  constexpr std::size_t NOT_ON_A_KEY = std::numeric_limits<std::size_t>::max();
  std::vector<std::pair<std::size_t, const WantedPicture*>> ordered;
  ordered.reserve(wanted.size());
  for (const auto& picture : wanted) {
    const auto found = position.find(picture.item_uuid);
    ordered.emplace_back(found == position.end() ? NOT_ON_A_KEY : found->second, &picture);
  }
  // Stability matters: pictures not on a key all share the largest position, and only a stable
  // sort leaves them in catalogue order.
  std::ranges::stable_sort(ordered, {}, &decltype(ordered)::value_type::first);
  std::vector<std::string> addresses;
  addresses.reserve(ordered.size());
  for (const auto& [_, picture] : ordered) addresses.push_back(picture->address);
  return addresses;
}

std::expected<void, ImageError> sync_images(PictureStore& store, const PictureClient& client,
                                            std::span<const std::string> wanted, std::int64_t now_ms,
                                            PictureHooks& hooks) {
  std::vector<std::string> candidates;
  std::set<std::string> wanted_set;
  for (const auto& address : wanted) {
    const std::string trimmed(utf8::trim(address));
    // The order of the tests matters: an address the client does not allow never enters
    // wanted_set, so it does not count as wanted when the folder is pruned. A repeated address
    // keeps its first place.
    if (client.allows(trimmed) && wanted_set.insert(trimmed).second) candidates.push_back(trimmed);
  }

  std::size_t pruned = 0;
  // There are two layers to unwrap. An empty optional means the gate was skipped, and the pass
  // goes on with nothing pruned; an error inside it ends the pass before anything is planned.
  if (const auto result = hooks.with_device_gate([&] { return prune_folder(store, wanted_set); })) {
    if (!*result) return std::unexpected(result->error());
    pruned = **result;
  }

  // Listed after pruning, so that the plan does not build on files that were just removed. The
  // listing is a snapshot and is not updated during the pass.
  auto listed = scan_folder(store.folder);
  if (!listed) return std::unexpected(std::move(listed.error()));

  std::vector<fs::path> older_copies;
  for (const auto& [stem, kept] : *listed)
    older_copies.insert(older_copies.end(), kept.extras.begin(), kept.extras.end());
  if (!older_copies.empty()) {
    // Only extras are removed, so the preferred file of each stem stays. A failure is just logged,
    // because the plan below uses the preferred files alone.
    const auto removed = hooks.with_device_gate([&] { return remove_files(older_copies); });
    if (removed && !*removed)
      SPDLOG_WARN("older copies of catalogue pictures were not removed error={}", removed->error().message());
  }

  std::vector<PictureSource> saved_jobs, fresh_jobs, tile_jobs;
  std::size_t downloads = 0;
  const auto plan_download = [&](std::vector<PictureSource>& group, const std::string& address) {
    // Both download groups share this limit, and slots are taken in wanted order. The caller's
    // loop goes on after the limit is reached, since later addresses may still have a saved copy
    // to shrink.
    if (downloads >= MAX_DOWNLOADS_PER_PASS) return;
    group.push_back({picture_source::Remote{address}});
    ++downloads;
  };
  for (const auto& address : candidates) {
    // A retry time equal to now_ms is already due. The check comes before the look in the folder,
    // so it holds back saved copies as well as downloads.
    if (const auto retry = store.retry_time(address); retry && *retry > now_ms) continue;
    const auto found = listed->find(digest_hex(address));
    if (found == listed->end()) {
      plan_download(fresh_jobs, address);
      continue;
    }
    switch (found->second.kind) {
      case FileKind::Tile640:
        break;
      case FileKind::Full:
        saved_jobs.push_back({picture_source::Saved{address, found->second.path, found->second.kind}});
        break;
      case FileKind::Tile:
        plan_download(tile_jobs, address);
        break;
    }
  }

  std::size_t saves = 0;
  std::size_t unshowable_deleted = 0;
  const bool any_jobs = !saved_jobs.empty() || downloads > 0;
  if (any_jobs && !hooks.is_stopping() && !hooks.device_changed()) {
    // Without room only the downloads are dropped; shrinking copies already on disk goes ahead.
    if (downloads > 0 && !hooks.has_room()) {
      fresh_jobs.clear();
      tile_jobs.clear();
    }
    // Jobs are claimed in this order: saved copies, then pictures with no file at all, then those
    // that have at least a small tile.
    std::vector<PictureSource> jobs = std::move(saved_jobs);
    std::ranges::move(fresh_jobs, std::back_inserter(jobs));
    std::ranges::move(tile_jobs, std::back_inserter(jobs));

    Results results;
    Announcer announcer(hooks, store.progress_batch, store.progress_interval);
    // Declared after jobs and results so that it is destroyed first: its destructor joins the
    // threads while both still exist, also when an exception leaves this block.
    PictureThreads threads(client, jobs, results);
    threads.start(std::min<std::size_t>(store.max_threads, jobs.size()));

    for (;;) {
      // Stopping does not leave the loop. It keeps receiving until every thread is done, so
      // results already sent are still handled.
      if (!threads.stopping() && (hooks.is_stopping() || hooks.device_changed())) threads.stop();
      std::optional<Results::Item> item;
      const auto waited = results.wait_for(RESULT_WAIT, item);
      if (waited == Results::Wait::Finished) break;
      if (waited == Results::Wait::TimedOut) {
        announcer.announce_if_due();
        continue;
      }

      const PictureSource& job = jobs[item->job];
      const std::string& address = address_of(job);
      if (!item->result) {
        const ImageError& error = item->result.error();
        SPDLOG_INFO("a catalogue picture was not prepared; it is tried again later error={}", error.message());
        bool deleted = false;
        const auto* saved = std::get_if<picture_source::Saved>(&job.value);
        // A file is deleted only if the job was a saved copy, the preparation did not throw, and
        // the error lies with the picture itself.
        if (saved != nullptr && !item->threw && cannot_be_shown(error)) {
          const auto removed = hooks.with_device_gate([&] { return remove_files({saved->path}); });
          if (removed && *removed && **removed > 0) {
            deleted = true;
            ++unshowable_deleted;
            announcer.changed();
          } else if (removed && !*removed) {
            SPDLOG_INFO("a saved catalogue picture that cannot be shown was not removed error={}",
                         removed->error().message());
          }
        }
        // A copy that could not be read is gone now; the next pass downloads the picture afresh.
        if (!(deleted && error.is<image_error::Read>())) store.note_failure(address, now_ms);
        continue;
      }

      const Picture& picture = *item->result;
      const auto result = hooks.with_device_gate([&]() -> std::expected<std::size_t, ImageError> {
        auto saved = save_picture(store, address, picture);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return 1;
      });
      if (!result) continue;  // the gate was skipped: a later pass prepares it again
      // An error here came from save_picture, since a skipped gate was dealt with above. Only a
      // completed save clears the address's earlier failure.
      if (*result) {
        store.forget_failure(address);
        ++saves;
        announcer.changed();
      } else {
        SPDLOG_INFO("a catalogue picture was not saved; it is tried again later error={}", result->error().message());
        store.note_failure(address, now_ms);
      }
    }
    announcer.finish();
  }

  // Saves and deletions were already announced by the announcer, so a pass that only pruned needs
  // its own announcement.
  if (pruned > 0 && saves == 0 && unshowable_deleted == 0) hooks.announce_changes();
  store.keep_failures_of(wanted_set);
  return {};
}

}  // namespace images
