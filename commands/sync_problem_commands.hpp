#pragma once
// Handlers of the sync panel: the state of the link to the back office, the records it refused or the
// till holds back, and a manager's sending of such a record again.
#include <string>

#include "commands/call.hpp"
#include "till/outbox_maintenance.hpp"

namespace commands {

// Answers the whole status in one object; its "recent_rejections" are the sync problems.
void sync_status(Call call);
// The refused and held records alone, newest first.
void sync_problems(Call call);
// "mutationUuid" and an "approval" for managing the device: the record goes out again, itself when the
// back office never answered it, else as a new copy.
void release_mutation(Call call);
// The same arguments: a new copy, once nothing it depends on is refused or held.
void resend_after_dependency(Call call);

// The answers' JSON texts, compact and in field order.
std::string reply_sync_status(const maintenance::SyncStatusView& view);
std::string reply_mutation_release(const maintenance::MutationRelease& release);
std::string reply_mutation_resend(const maintenance::MutationResend& resend);

}  // namespace commands
