/*
 * Answers how syncing stands and lets a manager release or resend a single mutation. The tables in
 * the first half map the core's result types to JSON keys, and json::to_text uses them in the
 * three reply functions. The two mutation commands share run_on_mutation, which reads their
 * arguments and differs only in the core operation and the writer it is given. Lists of problems
 * go through SyncProblem::serialize in both the status and the separate list.
 */
#include "commands/sync_problem_commands.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "records/record_json.hpp"
#include "records/tagged_json.hpp"
#include "till/sync_problems.hpp"

namespace commands {

// The status's list of problems, written by the problems' own writer.
struct SyncProblemListJson {
  // Swaps the argument order to the one field_as calls with: the output text first, then the
  // value.
  static void write_text(std::string& out, const std::vector<screen_ops::SyncProblem>& problems) {
    screen_ops::SyncProblem::serialize(problems, out);
  }
};

}  // namespace commands

// A specialization must stand in a namespace that encloses json, which is why the commands
// namespace is closed above. It must also come before the first to_text call that needs it.
template <>
struct json::Table<maintenance::SyncStatusView> {
  using R = maintenance::SyncStatusView;
  static constexpr std::string_view name = "struct SyncStatusView";
  // The quoted keys are what the screens read. Adding a member to SyncStatusView does not put it
  // in the reply until it gets an entry here. "recent_rejections" uses field_as, so it has the
  // same form as the answer of sync_problems.
  static constexpr auto fields = std::tuple{
      json::field("enrolled", &R::enrolled),
      json::field("bootstrapped", &R::bootstrapped),
      json::field("online", &R::online),
      json::field("last_successful_sync_at", &R::last_successful_sync_at),
      json::field("last_push_at", &R::last_push_at),
      json::field("last_pull_at", &R::last_pull_at),
      json::field("outbox", &R::outbox),
      json::field("waiting_by_kind", &R::waiting_by_kind),
      json::field("waiting_for_server_support", &R::waiting_for_server_support),
      json::field("waiting_for_server_support_by_kind", &R::waiting_for_server_support_by_kind),
      json::field("oldest_unsynced_kind", &R::oldest_unsynced_kind),
      json::field("oldest_unsynced_age_ms", &R::oldest_unsynced_age_ms),
      json::field_as<commands::SyncProblemListJson>("recent_rejections", &R::recent_rejections),
      json::field("sales_at_stale_prices", &R::sales_at_stale_prices),
      json::field("backing_off_until", &R::backing_off_until),
      json::field("change_cursor", &R::change_cursor),
      json::field("server_latest_seq", &R::server_latest_seq),
  };
};

// Holds the fields of one alternative of MutationRelease; the tag that tells the alternatives
// apart is described separately below.
template <>
struct json::Table<maintenance::MutationRelease::NewMutation> {
  using R = maintenance::MutationRelease::NewMutation;
  static constexpr std::string_view name = "struct variant MutationRelease::NewMutation";
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &R::mutation_uuid),
      json::field("device_seq", &R::device_seq),
  };
};

// Internally tagged means that the "released" key stands in the same object as the chosen
// alternative's own fields, instead of wrapping them. A field of an alternative must therefore not
// be called "released" as well.
template <>
struct json::Tagged<maintenance::MutationRelease> {
  static constexpr std::string_view key = "released";
  static constexpr std::string_view name = "internally tagged enum MutationRelease";
  static constexpr auto member = &maintenance::MutationRelease::released;
};

// A plain object without a tag, since a resend has one form of result. It names both the replaced
// mutation and the new one.
template <>
struct json::Table<maintenance::MutationResend> {
  using R = maintenance::MutationResend;
  static constexpr std::string_view name = "struct MutationResend";
  static constexpr auto fields = std::tuple{
      json::field("replaced_mutation_uuid", &R::replaced_mutation_uuid),
      json::field("mutation_uuid", &R::mutation_uuid),
      json::field("device_seq", &R::device_seq),
  };
};

namespace commands {

// These are named functions so that they can be passed directly as writers; to_text picks the
// table or tag description by the argument's type.
std::string reply_sync_status(const maintenance::SyncStatusView& view) { return json::to_text(view); }
std::string reply_mutation_release(const maintenance::MutationRelease& release) { return json::to_text(release); }
std::string reply_mutation_resend(const maintenance::MutationResend& resend) { return json::to_text(resend); }

void sync_status(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return maintenance::sync_status(till); }, reply_sync_status);
}

void sync_problems(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::sync_problems(till); },
                              [](const std::vector<screen_ops::SyncProblem>& problems) {
                                std::string out;
                                // serialize appends to the text it is given, so it starts from an
                                // empty string.
                                screen_ops::SyncProblem::serialize(problems, out);
                                return out;
                              });
}

namespace {

// Both take a mutation's uuid and a manager's approval and hand them to the core as given.
template <typename Operation, typename Write>
void run_on_mutation(Call call, Operation operation, Write write) {
  // The uuid is read as plain text and its form is not checked here; the approval is required,
  // unlike the optional one of a cash event.
  auto mutation_uuid = call.arg<std::string>("mutationUuid");
  if (!mutation_uuid) return;
  auto approval = call.arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [operation, uuid = std::move(*mutation_uuid), approval = std::move(*approval)](till::Till& till) {
        return operation(till, uuid, approval);
      },
      write);
}

}  // namespace

void release_mutation(Call call) {
  // The operation's type is deduced from the bare function name, so giving
  // maintenance::release_mutation an overload would make this call ambiguous.
  run_on_mutation(std::move(call), maintenance::release_mutation, reply_mutation_release);
}

void resend_after_dependency(Call call) {
  run_on_mutation(std::move(call), maintenance::resend_after_dependency, reply_mutation_resend);
}

}  // namespace commands
