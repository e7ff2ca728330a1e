// The till's store swept over the system calls it makes: an answer is what every later start finds.
//
// A start, a sale, a bill's payment, a shift's close and a restore each run on a till started from the same data
// folder, with the Nth call of one kind (open, read, write, flush, truncate, rename, link, unlink, fstat, mkdir) on
// one file of the folder failing (EIO, ENOSPC, ENOMEM, or doing nothing and answering 0 bytes; writes, and a
// restore's renames, links and removals, also taking effect and then answering EIO), once or from then on. Then
// the till stops, or is killed (its folder copied as it is while nothing writes), or does the step again with the
// fault gone and stops. A start without the fault must find exactly what was answered done, plus what was
// answered "may have been kept" or not, and nothing answered refused; after a restore, the store that the answer
// said is in place. No start and no answer calls a store the faults left sound damaged, or the till one to set up
// again; a sale that may have been kept is named by its receipt, and the till takes no write after an answer that
// may have been kept.
//
// A dry run counts each step's calls by kind and file; the sweep then fails them in turn (calls_to_fail says
// which). Each share of the sweep (a step, a call kind, a failure) is a test of its own, so that the test
// program's shards spread them. The steps, the call kinds and the failures are tables: a new one is a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/cash_count.hpp"
#include "records/permission.hpp"
#include "restaurant/pay_tab.hpp"
#include "selling/complete_sale.hpp"
#include "selling/shift_ops.hpp"
#include "tests/restaurant/store_sweep_till.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/syscall_faults.hpp"
#include "till/device_status.hpp"
#include "till/restore.hpp"

namespace store_sweep_test {

namespace {

using testing_support::CallKind;
using testing_support::FileRole;
using testing_support::SyscallFault;
using testing_support::SyscallFaults;

using store_sweep::bread;
using store_sweep::cash;
using store_sweep::copy_folder;
using store_sweep::difference;
using store_sweep::kBill;
using store_sweep::Picture;
using store_sweep::start_and_read;
using store_sweep::TillRun;
using store_sweep::told;

// ---- The answers ----

struct Answer {
  std::optional<errors::PosError> error;  // none: done
  // An error after which the till tells that a restore put the backup in place: it names the store set aside.
  bool says_backup_in_place = false;
  // The answer, or the till after it, calls the store damaged or the till one to set up again.
  std::optional<std::string> damage_claim;

  std::string text() const { return error ? told(*error) : "done"; }
};

enum class Said { done, may_have_been_kept, refused };

Said said(const Answer& answer) {
  if (!answer.error) return Said::done;
  return answer.error->code() == "may_have_been_kept" ? Said::may_have_been_kept : Said::refused;
}

template <class T>
Answer answer_of(const std::expected<T, errors::PosError>& result) {
  Answer answer;
  if (!result) answer.error = result.error();
  return answer;
}

// A restore's failure says by itself when the backup was put in place.
Answer answer_of(const std::expected<maintenance::BackupRestoreResult, maintenance::RestoreFailure>& result) {
  Answer answer;
  if (result) return answer;
  answer.error = static_cast<const errors::PosError&>(result.error());
  answer.says_backup_in_place = result.error().backup_in_place.has_value();
  return answer;
}

// The faults leave the store sound: every call either happened whole or not at all.
std::optional<std::string> damage_claimed(const Answer& answer, TillRun& run) {
  if (answer.error) {
    const std::string code = answer.error->code();
    const std::string message = answer.error->message();
    if (code == "database_damaged" || code == "must_set_up_again" || message.find("malformed") != std::string::npos ||
        message.find("not a database") != std::string::npos)
      return answer.text();
  }
  if (run.started()) {
    auto device = run.till().opened_even_damaged();
    if (device && (*device)->damage) return "the device stands by: " + *(*device)->damage;
  }
  return std::nullopt;
}

// What the screens can learn after an error (the error, the events, the state) names the store a restore set aside.
bool says_store_set_aside(TillRun& run, const errors::PosError& error) {
  std::string texts = error.serialize().dump();
  for (const auto& event : run.heard()) texts += event;
  auto state = till::state(run.till());
  texts += state ? state->to_json_text() : state.error().serialize().dump();
  return texts.find("till.db.damaged-") != std::string::npos;
}

// ---- The steps ----

// A step adds to the store (what each try answered done, and each one that may have been kept), or replaces it
// (a restore: what it answered done or said it put in place).
enum class Effect { adds, replaces };

struct Step {
  const char* name;
  Effect effect;
  // Try `attempt` of the step (0, then 1 when it is done again after a failure) on the run's till; the start's
  // starts it.
  std::function<Answer(TillRun&, int attempt)> act;
  bool starts = false;
  bool takes_receipt = false;  // a sale of the till: "may have been kept" names its receipt
};

std::string line_uuid(int attempt) { return "0192f0a0-0000-7000-8000-0000000000c" + std::to_string(attempt); }

const std::vector<Step>& steps() {
  static const std::vector<Step> all = {
      {.name = "Start",
       .effect = Effect::adds,
       .act =
           [](TillRun& run, int) {
             Answer answer;
             answer.error = run.start();
             return answer;
           },
       .starts = true},
      {.name = "Sale",
       .effect = Effect::adds,
       .act =
           [](TillRun& run, int attempt) {
             return answer_of(
                 selling::complete_sale(run.till(), run.cashier(), bread(line_uuid(attempt)), {cash(250)}, {}));
           },
       .takes_receipt = true},
      {.name = "BillPayment",
       .effect = Effect::adds,
       .act =
           [](TillRun& run, int) {
             return answer_of(restaurant_ops::pay_tab(run.till(), run.cashier(), kBill, {cash(1200)}, {}, false,
                                                      std::nullopt));
           },
       .takes_receipt = true},
      {.name = "ShiftClose",
       .effect = Effect::adds,
       .act =
           [](TillRun& run, int) {
             return answer_of(
                 shift_ops::close_shift(run.till(), run.cashier(), CashCount{10'000, std::nullopt, "counted"}));
           }},
      {.name = "Restore",
       .effect = Effect::replaces,
       .act =
           [](TillRun& run, int attempt) {
             const auth::Approval approval =
                 testing_support::open_approval(run.till(), "approval-" + std::to_string(attempt),
                                                Permission::PosDevicesManage, "manager-1", "Otieno");
             return answer_of(maintenance::restore_latest_backup(run.till(), approval));
           }},
  };
  return all;
}

Answer try_step(const Step& step, TillRun& run, int attempt) {
  run.heard();
  Answer answer = step.act(run, attempt);
  answer.damage_claim = damage_claimed(answer, run);
  if (answer.error && step.effect == Effect::replaces && run.started())
    answer.says_backup_in_place = answer.says_backup_in_place || says_store_set_aside(run, *answer.error);
  return answer;
}

// ---- The rule ----

// `after[k]`: what a start finds after k clean tries of the step.
using Pictures = std::array<Picture, 3>;

struct Broken {
  std::string what;    // the part of the rule, for counting
  std::string detail;  // what was found
};

// What a start may find after the step's answers: for a step that adds, k of it for k from the tries answered
// done up to those plus the ones that may have been kept; for a restore, the backup with its record after done,
// the backup after an error that says it is in place, otherwise the store as it was. None when `found` is so.
std::optional<Broken> broken_rule(Effect effect, const std::vector<Answer>& answers, const Picture& found,
                                  const Pictures& after) {
  if (effect == Effect::adds) {
    int done = 0;
    int maybe = 0;
    for (const Answer& answer : answers) {
      if (said(answer) == Said::done) ++done;
      if (said(answer) == Said::may_have_been_kept) ++maybe;
    }
    const int most = std::min(done + maybe, 2);
    for (int k = done; k <= most; ++k)
      if (found == after[k]) return std::nullopt;
    for (int k = 0; k <= 2; ++k) {
      if (found != after[k]) continue;
      const std::string holds = "the store holds " + std::to_string(k) + " of it where the answers allow " +
                                std::to_string(done) + (most > done ? " to " + std::to_string(most) : "");
      return Broken{k > most ? "answered refused, kept" : "answered done, not kept", holds};
    }
    return Broken{"kept in part", "the store holds neither: " + difference(found, after[done])};
  }
  bool replaced = false;
  bool whole = false;
  for (const Answer& answer : answers) {
    if (said(answer) == Said::done) {
      replaced = whole = true;
    } else if (answer.says_backup_in_place) {
      replaced = true;
      whole = false;
    }
  }
  if (whole) {
    if (found == after[1]) return std::nullopt;
    return Broken{"answered done, not in place", difference(found, after[1])};
  }
  if (replaced) {
    if (found.store == after[1].store) return std::nullopt;
    return Broken{"said the backup is in place, it is not", difference(found, after[1])};
  }
  if (found == after[0]) return std::nullopt;
  return Broken{found.store == after[1].store ? "replaced, not said" : "answered refused, changed",
                difference(found, after[0])};
}

// The receipt a step's first clean try takes: the one `after[1]` holds and `after[0]` does not.
std::string receipt_taken(const Pictures& after) {
  std::istringstream before(after[0].receipts);
  std::set<std::string> had{std::istream_iterator<std::string>(before), {}};
  std::istringstream now(after[1].receipts);
  for (std::istream_iterator<std::string> it(now), end; it != end; ++it)
    if (!had.contains(*it)) return *it;
  return "";
}

// A sale that may have been kept is named by its receipt number, and every write refused after it names it again.
std::optional<Broken> unnamed_receipt(const Step& step, const std::vector<Answer>& answers, const Pictures& after) {
  if (!step.takes_receipt) return std::nullopt;
  std::optional<std::string> named;
  for (const Answer& answer : answers) {
    if (!answer.error) continue;
    const nlohmann::json form = answer.error->serialize();
    const auto receipt = form.contains("receipt_number") && form["receipt_number"].is_string()
                             ? std::optional(form["receipt_number"].get<std::string>())
                             : std::nullopt;
    const std::string code = answer.error->code();
    if (code == "may_have_been_kept") {
      if (receipt != receipt_taken(after))
        return Broken{"may have been kept, its receipt not named",
                      form.dump() + ", the sale takes " + receipt_taken(after)};
      named = receipt;
    } else if (code == "restart_required" && named && receipt != named) {
      return Broken{"restart required, the receipt not named again", form.dump() + " after " + *named};
    }
  }
  return std::nullopt;
}

// After an answer that may have been kept the till takes no write until it starts again.
std::optional<Broken> written_on(const std::vector<Answer>& answers) {
  bool uncertain = false;
  for (const Answer& answer : answers) {
    if (uncertain && (!answer.error || answer.error->code() != "restart_required"))
      return Broken{"may have been kept, then written on", "then answered " + answer.text()};
    uncertain = uncertain || said(answer) == Said::may_have_been_kept;
  }
  return std::nullopt;
}

// ---- The sweep ----

struct DryRun {
  testing_support::CallCounts calls;  // the first clean try's
  Pictures after;
  std::string failure;  // why the dry run could not be made
};

DryRun make_dry_run(const Step& step) {
  DryRun dry;
  {
    TillRun run;
    auto found = start_and_read(run.data());
    if (!found) return DryRun{{}, {}, "the template: " + found.error()};
    dry.after[0] = *found;
  }
  for (int tries = 1; tries <= 2; ++tries) {
    TillRun run;
    if (!step.starts) {
      if (auto failed = run.start()) return DryRun{{}, {}, "the start before the step: " + told(*failed)};
    }
    for (int attempt = 0; attempt < tries; ++attempt) {
      if (step.starts && attempt > 0) break;  // a started till is not started again
      std::optional<SyscallFaults> counting;
      if (attempt == 0) counting.emplace(run.data());
      const Answer answer = try_step(step, run, attempt);
      if (counting) dry.calls = counting->counts();
      if (attempt == 0 && said(answer) != Said::done) return DryRun{{}, {}, "the clean step: " + answer.text()};
    }
    run.stop();
    auto found = start_and_read(run.data());
    if (!found) return DryRun{{}, {}, "after " + std::to_string(tries) + " clean tries: " + found.error()};
    dry.after[tries] = *found;
  }
  return dry;
}

const DryRun& dry_run(std::size_t step) {
  static std::map<std::size_t, DryRun> made;
  auto found = made.find(step);
  if (found == made.end()) found = made.emplace(step, make_dry_run(steps()[step])).first;
  return found->second;
}

enum class Ending { stopped, killed, retried };

std::string_view ending_text(Ending ending) {
  switch (ending) {
    case Ending::stopped:
      return "stopped";
    case Ending::killed:
      return "killed";
    case Ending::retried:
      return "tried again, stopped";
  }
  return "?";
}

struct Finding {
  std::int64_t count = 0;
  std::string example;
};

struct Tally {
  std::int64_t faults = 0;
  std::int64_t unreached = 0;  // the dry run's call did not come
  std::int64_t same = 0;       // once: the same run as from then on
  // By the part of the rule broken, the fault's file, once or from then on, and how the till ended.
  std::map<std::string, Finding> broken;

  void add(const std::string& what, const SyscallFault& fault, std::string_view ending, std::string example) {
    const std::string key = what + " | " + std::string(testing_support::role_text(fault.role)) +
                            (fault.from_then_on ? " from then on" : " once") + " | " + std::string(ending);
    Finding& f = broken[key];
    if (f.count++ == 0) f.example = std::move(example);
  }

  std::string report() const {
    std::ostringstream out;
    out << faults << " faults (" << unreached << " not reached, " << same << " once the same as from then on), "
        << broken.size() << " ways the rule broke\n";
    for (const auto& [key, f] : broken) out << "  " << f.count << " x " << key << "\n      e.g. " << f.example << "\n";
    return out.str();
  }
};

std::string answers_text(const std::vector<Answer>& answers) {
  std::string out;
  for (const Answer& answer : answers) out += (out.empty() ? "" : ", then ") + answer.text();
  return out;
}

void judge(const Step& step, const std::vector<Answer>& answers, const std::expected<Picture, std::string>& found,
           const DryRun& dry, const SyscallFault& fault, Ending ending, Tally& tally) {
  const std::string example = std::string(step.name) + ", " + fault.text() + ", " + std::string(ending_text(ending)) +
                              ": answered " + answers_text(answers) + "; ";
  if (!found) {
    tally.add("the start after it failed", fault, ending_text(ending), example + found.error());
    return;
  }
  if (auto broken = broken_rule(step.effect, answers, *found, dry.after))
    tally.add(broken->what, fault, ending_text(ending), example + broken->detail);
}

// What the answers themselves must say, whatever the store holds after them.
void note_answers(const Step& step, const std::vector<Answer>& answers, const DryRun& dry, const SyscallFault& fault,
                  Tally& tally) {
  const Answer& last = answers.back();
  if (last.damage_claim)
    tally.add("called damaged", fault, "answer",
              std::string(step.name) + ", " + fault.text() + ": " + *last.damage_claim);
  if (auto broken = unnamed_receipt(step, answers, dry.after))
    tally.add(broken->what, fault, "answer", std::string(step.name) + ", " + fault.text() + ": " + broken->detail);
  if (auto broken = written_on(answers))
    tally.add(broken->what, fault, "answer", std::string(step.name) + ", " + fault.text() + ": " + broken->detail);
}

// What one run with a fault saw: how many calls it failed by the answer and by the end, and the answer.
struct Seen {
  std::int64_t failed_by_answer = 0;
  std::int64_t failed_by_end = 0;
  bool done = false;
};

// The step with the fault, then the till stopped, and killed: its folder copied as it was before the stop.
Seen stop_and_kill(const Step& step, const DryRun& dry, const SyscallFault& fault, Tally& tally) {
  Seen seen;
  TillRun run;
  if (!step.starts) {
    if (auto failed = run.start()) {
      ADD_FAILURE() << "the start before the step: " << told(*failed);
      return seen;
    }
  }
  std::optional<SyscallFaults> faults(std::in_place, run.data());
  faults->arm(fault);
  const Answer first = try_step(step, run, 0);
  seen.failed_by_answer = faults->failed();
  seen.done = said(first) == Said::done;
  if (seen.failed_by_answer == 0) return seen;
  if (faults->spun())
    tally.add("a failed call retried without end", fault, "answer",
              std::string(step.name) + ", " + fault.text() + ": answered " + first.text());
  note_answers(step, {first}, dry, fault, tally);
  // A start that failed left nothing running to stop or kill.
  std::optional<testing_support::TempDir> killed;
  if (run.started()) {
    SyscallFaults::Paused paused(*faults);
    copy_folder(run.data(), killed.emplace().path());
  }
  run.stop();
  seen.failed_by_end = faults->failed();
  faults.reset();
  judge(step, {first}, start_and_read(run.data()), dry, fault, Ending::stopped, tally);
  if (killed) judge(step, {first}, start_and_read(killed->path()), dry, fault, Ending::killed, tally);
  return seen;
}

// The step with the fault, then, after a failure, once more without it, and the till stopped.
void try_again(const Step& step, const DryRun& dry, const SyscallFault& fault, Tally& tally) {
  TillRun run;
  if (!step.starts && run.start()) return;
  std::optional<SyscallFaults> faults(std::in_place, run.data());
  faults->arm(fault);
  std::vector<Answer> answers{try_step(step, run, 0)};
  faults->disarm();
  if (said(answers[0]) == Said::done || (step.starts && run.started())) return;
  answers.push_back(try_step(step, run, 1));
  note_answers(step, answers, dry, fault, tally);
  run.stop();
  faults.reset();
  judge(step, answers, start_and_read(run.data()), dry, fault, Ending::retried, tally);
}

// The Nth call failing from then on, and once. Where the fault from then on failed that one call alone (by the
// answer, or by the end of the run), the run with the fault once is the same run, and is not made again.
void sweep_call(const Step& step, const DryRun& dry, SyscallFault fault, Tally& tally) {
  fault.from_then_on = true;
  ++tally.faults;
  const Seen always = stop_and_kill(step, dry, fault, tally);
  if (always.failed_by_answer == 0) {
    ++tally.unreached;
    return;
  }
  if (!always.done) try_again(step, dry, fault, tally);
  fault.from_then_on = false;
  ++tally.faults;
  const bool same_to_the_end = always.failed_by_end == 1;
  const bool same_to_the_answer = always.failed_by_answer == 1;
  if (same_to_the_end) ++tally.same;
  const Seen once = same_to_the_end ? always : stop_and_kill(step, dry, fault, tally);
  if (!once.done && !same_to_the_answer) try_again(step, dry, fault, tally);
}

// The failures every call kind is swept with (0: the call answers 0 bytes, for reads and writes).
// VORLEK_SWEEP_ERRORS puts others in their place: errno names or 0, comma-separated ("EDQUOT,EACCES,0").
std::vector<int> failures() {
  const char* chosen = std::getenv("VORLEK_SWEEP_ERRORS");
  if (chosen == nullptr) return {EIO, ENOSPC, ENOMEM, 0};
  std::vector<int> out;
  std::istringstream names(chosen);
  for (std::string name; std::getline(names, name, ',');) {
    if (name == "0") out.push_back(0);
    for (int error = 1; error < 4096; ++error) {
      const char* known = strerrorname_np(error);
      if (known != nullptr && name == known) out.push_back(error);
    }
  }
  return out;
}

std::vector<int> failures_of(CallKind kind) {
  std::vector<int> out = failures();
  if (kind != CallKind::read && kind != CallKind::write) std::erase(out, 0);
  return out;
}

// The calls that decide a commit, each failed with every failure: every write and flush of the log, and every flush
// of the store (a checkpoint's writes of the store are of commits whose frames the log keeps until it succeeds). Of
// the other calls of a kind on a file, one call for each failure, from the first to the last spread evenly between
// them, the failures taking them in turn. A call that takes effect and then fails is tried at every call of its
// kind (a restore makes few). VORLEK_SWEEP_EVERY_CALL fails every call with every failure.
bool every_call() { return std::getenv("VORLEK_SWEEP_EVERY_CALL") != nullptr; }

bool decides_a_commit(CallKind kind, FileRole role) {
  return (kind == CallKind::write && role == FileRole::log) ||
         (kind == CallKind::flush && (role == FileRole::log || role == FileRole::store));
}

std::vector<std::int64_t> calls_to_fail(CallKind kind, FileRole role, std::int64_t count, int error, bool after_done) {
  std::vector<std::int64_t> out;
  if (every_call() || decides_a_commit(kind, role) || after_done) {
    for (std::int64_t n = 1; n <= count; ++n) out.push_back(n);
    return out;
  }
  const std::vector<int> all = failures_of(kind);
  const auto spread = static_cast<std::int64_t>(all.size());
  const auto mine = std::ranges::find(all, error) - all.begin();
  const std::int64_t turn = (mine + static_cast<std::int64_t>(role)) % spread;
  if (count < spread) return {1 + turn % count};
  return {spread == 1 ? 1 : 1 + (count - 1) * turn / (spread - 1)};
}

// A share of the sweep: one step, one call kind, one failure.
struct Share {
  std::size_t step;
  CallKind kind;
  int error;  // 0: 0 bytes
  bool after_done = false;  // the call takes effect, then answers the error
};

std::string share_name(const Share& share) {
  std::string failure = testing_support::failure_text(share.error);
  if (share.error == 0) failure = "NoBytes";
  if (share.after_done) failure = "DoneThen" + failure;
  return std::string(steps()[share.step].name) + "_" + std::string(testing_support::kind_text(share.kind)) + "_" +
         failure;
}

// The shares that the store does not pass yet, registered disabled (--gtest_also_run_disabled_tests runs them).
// A share leaves this list once the store answers it as the rule says.
const std::set<std::string> kNotYetHeld = {};

// Calls taking effect and then failing, as on a network or FUSE file system whose reply was lost: every step's
// writes (of the log above all, whose last write of a commit may leave it whole), and the calls a restore moves
// the store's files with.
constexpr std::array kDoneThenFailed{CallKind::rename, CallKind::link, CallKind::unlink};

std::vector<Share> shares(bool held) {
  std::vector<Share> out;
  const auto add = [&](const Share& share) {
    if (kNotYetHeld.contains(share_name(share)) != held) out.push_back(share);
  };
  for (std::size_t step = 0; step < steps().size(); ++step) {
    for (CallKind kind : {CallKind::open, CallKind::read, CallKind::write, CallKind::flush, CallKind::truncate,
                          CallKind::rename, CallKind::link, CallKind::unlink, CallKind::fstat, CallKind::mkdir})
      for (int error : failures_of(kind)) add(Share{step, kind, error});
    add(Share{step, CallKind::write, EIO, true});
    if (steps()[step].effect == Effect::replaces)
      for (CallKind kind : kDoneThenFailed) add(Share{step, kind, EIO, true});
  }
  return out;
}

void PrintTo(const Share& share, std::ostream* out) { *out << share_name(share); }

class StoreSweep : public ::testing::TestWithParam<Share> {};

TEST_P(StoreSweep, EveryAnswerIsWhatTheNextStartFinds) {
  const Share& share = GetParam();
  const Step& step = steps()[share.step];
  const DryRun& dry = dry_run(share.step);
  ASSERT_TRUE(dry.failure.empty()) << dry.failure;
  Tally tally;
  for (const auto& [call, count] : dry.calls) {
    if (call.first != share.kind) continue;
    for (const std::int64_t n : calls_to_fail(call.first, call.second, count, share.error, share.after_done))
      sweep_call(step, dry, SyscallFault{call.first, call.second, n, share.error, true, share.after_done}, tally);
  }
  const std::string report = tally.report();
  std::cout << share_name(share) << ": " << report.substr(0, report.find('\n') + 1);
  EXPECT_TRUE(tally.broken.empty()) << share_name(share) << ": " << report;
}

INSTANTIATE_TEST_SUITE_P(Till, StoreSweep, ::testing::ValuesIn(shares(true)),
                         [](const ::testing::TestParamInfo<Share>& info) { return share_name(info.param); });
INSTANTIATE_TEST_SUITE_P(DISABLED_NotYetHeld, StoreSweep, ::testing::ValuesIn(shares(false)),
                         [](const ::testing::TestParamInfo<Share>& info) { return share_name(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StoreSweep);

// The sweep's own footing: each clean step changes what the next start finds, and a start changes nothing.
TEST(StoreSweepDryRun, EachCleanStepChangesWhatTheNextStartFinds) {
  for (std::size_t i = 0; i < steps().size(); ++i) {
    SCOPED_TRACE(steps()[i].name);
    const DryRun& dry = dry_run(i);
    ASSERT_TRUE(dry.failure.empty()) << dry.failure;
    EXPECT_FALSE(dry.calls.empty());
    if (steps()[i].starts) {
      EXPECT_EQ(dry.after[1], dry.after[0]) << difference(dry.after[1], dry.after[0]);
    } else {
      EXPECT_NE(dry.after[1], dry.after[0]);
    }
    std::cout << steps()[i].name << ":";
    for (const auto& [call, count] : dry.calls)
      std::cout << " " << count << " " << testing_support::kind_text(call.first) << " "
                << testing_support::role_text(call.second) << ",";
    std::cout << "\n  " << difference(dry.after[1], dry.after[0]) << "\n";
  }
}

}  // namespace
}  // namespace store_sweep_test
