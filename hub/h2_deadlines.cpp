/*
 * Reduces the streams and the connection's timing to one next deadline and, once it has passed, to
 * what is overdue. Both entry points share one walk over the streams that keeps the earliest due
 * time. Nothing here changes a stream or keeps state: resetting the late streams and cutting the
 * connection are left to the caller.
 */
#include "hub/h2_deadlines.hpp"

#include <algorithm>

namespace server {

namespace {

bool late_answer(const H2Stream& stream, H2Clock::time_point now) {
  return stream.answer_due && !stream.answer_sent && now >= *stream.answer_due;
}

// As h2_waits, with the answers late at `now` already reset when `late_reset`.
H2Waits waits_of(const H2Streams& streams, const H2Timing& timing, const ConnectionLimits& limits,
                 H2Clock::time_point now, bool late_reset) {
  H2Waits waits;
  for (const auto& [id, stream] : streams) {
    // Skipping late answers shows the connection as it will stand once they are reset, before that
    // has happened.
    if (stream->reset || (late_reset && late_answer(*stream, now))) continue;
    if (stream->arriving) {
      waits.arriving = true;
      waits.due = std::min(waits.due, stream->begun + limits.body);
    }
    if (stream->answer_due && !stream->answer_sent) {
      waits.answering = true;
      waits.due = std::min(waits.due, *stream->answer_due);
    }
  }
  if (timing.writing) waits.due = std::min(waits.due, timing.write_started + limits.answer);
  if (timing.writing || waits.answering) {
    const H2Clock::time_point stall = timing.progressed + limits.stall;
    // A stall already reached becomes a state instead of a deadline; kept as one, it would hold
    // the due time in the past.
    if (now >= stall)
      waits.stalled = true;
    else
      waits.due = std::min(waits.due, stall);
  }
  waits.idle = !waits.arriving && !waits.answering && timing.working == 0;
  if (waits.idle) waits.due = std::min(waits.due, timing.last_exchange + limits.idle);
  return waits;
}

}  // namespace

H2Waits h2_waits(const H2Streams& streams, const H2Timing& timing, const ConnectionLimits& limits,
                 H2Clock::time_point now) {
  return waits_of(streams, timing, limits, now, false);
}

H2Overdue h2_overdue(const H2Streams& streams, const H2Timing& timing, const ConnectionLimits& limits,
                     H2Clock::time_point now) {
  H2Overdue overdue;
  overdue.cut = timing.writing && now >= timing.write_started + limits.answer;
  for (const auto& [id, stream] : streams) {
    if (stream->reset) continue;
    if (stream->arriving && now >= stream->begun + limits.body) overdue.cut = true;
    if (late_answer(*stream, now)) overdue.late.push_back(id);
  }
  // If late answers were all that kept the connection busy, it counts as idle here, so one call
  // can list them and ask for the cut too.
  const H2Waits left = waits_of(streams, timing, limits, now, true);
  if (left.idle && now >= timing.last_exchange + limits.idle) overdue.cut = true;
  return overdue;
}

}  // namespace server
