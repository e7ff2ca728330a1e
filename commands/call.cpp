/*
 * Finds a call's arguments by key and carries its core operation to the blocking pool and back. A
 * refusal while reading answers through `reply_` at once; otherwise `run_job` takes the core, runs
 * the job on the pool and hands the finished answer to a second runtime task, which sends it.
 * `managed_` is a plain pointer, so the `Managed` behind it must outlive the call, and its runtime
 * must outlive the queued job.
 */
#include "commands/call.hpp"

#include <exception>

#include "commands/managed.hpp"

namespace commands {

Call::Call(Invoke invoke, Managed& managed)
    : command_(std::move(invoke.command)),
      payload_(std::move(invoke.payload)),
      payload_text_(std::move(invoke.payload_text)),
      reply_(std::move(invoke.reply)),
      managed_(&managed) {}

const Emitter& Call::emitter() const { return managed_->emit; }

PictureFolders& Call::picture_folders() const { return managed_->pictures; }

// A key sent as null gives a pointer to a null value, which lets `optional_arg` treat it as none
// while `arg` passes it to the reader.
const json::Value* Call::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  const auto found = payload_.find(key);
  return found == payload_.end() ? nullptr : &*found;
}

std::optional<std::string> Call::find_text(std::string_view key) const {
  const json::Value* value = find(key);
  if (!value) return std::nullopt;
  if (!payload_text_.empty()) {
    // The last of a repeated key, as in the parsed payload.
    json::Reader reader(payload_text_);
    // For {"input": {"a": 1, "a": 2}} this ends up as {"a": 1, "a": 2}, both keys intact for the
    // argument's reader; the parsed payload holds a single "a".
    std::optional<std::string_view> raw;
    bool whole = reader.begin_object("arguments").has_value();
    while (whole) {
      auto next = reader.next_key();
      // Running out of keys is the regular end and leaves `whole` true. A read error clears it,
      // and the parsed value is then written out instead.
      if (!next || !*next) {
        whole = next.has_value();
        break;
      }
      if (**next == key) {
        auto text = reader.read_raw();
        if (!text) whole = false;
        else raw = *text;
      } else if (!reader.skip_value()) {
        whole = false;
      }
    }
    if (whole && raw) return std::string(*raw);
  }
  // Compact, with non-ASCII characters kept. Bytes that are not valid UTF-8 are replaced, where
  // the default handler would throw.
  return value->dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Answers first and returns the marker second, so a handler that sees it must not answer again. A
// command `tab` lacking "saleUuid" gets: invalid args `saleUuid` for command `tab`: command tab
// missing required key saleUuid.
std::unexpected<Answered> Call::refuse_missing(std::string_view key) const {
  reply_.reject("invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
                " missing required key " + std::string(key));
  return std::unexpected(Answered{});
}

std::unexpected<Answered> Call::refuse(std::string_view key, std::string_view reason) const {
  reply_.reject("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
  return std::unexpected(Answered{});
}

// Both early exits answer on the calling thread, before anything is queued.
void Call::run_job(Job job) && {
  if (!managed_->slot) {
    reply_.reject("the till core is not set up");
    return;
  }
  auto till = core_from_state(*managed_->slot);
  if (!till) {
    reject(till.error());
    return;
  }
  Runtime& runtime = managed_->runtime;
  runtime.spawn_blocking([&runtime, command = command_, reply = reply_, job = std::move(job),
                          till = std::move(*till)]() mutable {
    std::optional<Answer> answer;
    // The job covers the operation and the writing of its result, so a throw from either still
    // becomes the call's one rejection.
    try {
      answer.emplace(job(*till));
    } catch (const std::exception& e) {
      answer.emplace(std::unexpected(CommandError::task_broke_off(command, e.what()).to_json()));
    } catch (...) {
      answer.emplace(std::unexpected(CommandError::task_broke_off(command, nullptr).to_json()));
    }
    // The command holds the core only while its operation runs.
    till.reset();
    // By now the answer is finished text or a JSON rejection, so sending it needs neither the core
    // nor the pool thread.
    runtime.spawn([reply = std::move(reply), answer = std::move(*answer)]() mutable {
      if (answer)
        reply.resolve(std::move(*answer));
      else
        reply.reject(std::move(answer.error()));
    });
  });
}

}  // namespace commands
