#pragma once
// The end of a write transaction, judged by what it may have left in the log for the next open to replay.
#include <expected>

#include "db/sqlite.hpp"

namespace db {

// COMMIT. The engine writes a commit's frames to the log in order, its commit frame last, then flushes the log;
// each frame is a header and a page, written apart, and counts only when its checksum matches its page. A COMMIT
// that failed before any write of its log was taken can have left no whole frame, nor one that failed after
// changing nothing, or that left the transaction open (a deferred check failed): its error is answered as it is.
// Once any write of it was taken, a write answered as failed may still have been done (a network or FUSE file
// system that acted and lost its reply) and a failed flush may have kept everything: the log is emptied into the
// store then, which leaves nothing of the commit to replay, and only when that fails too is the answer
// dberr::MayHaveBeenKept, the connection marked so (Connection::commit_unknown). The transaction is rolled back
// on every failure.
std::expected<void, DbError> commit(Connection& conn);

}  // namespace db
