#pragma once
// The write-ahead log's index ("till.db-shm"), which the database engine maps into every process that opens
// the store.

namespace db {

// From now on the engine's writable mappings of an index get their disk blocks before they are mapped, so
// that a full or failing disk fails the open with an I/O error instead of a SIGBUS at the first store into the
// mapping. Once per process, before the first connection; open_connection sees to it.
void allocate_wal_index_before_mapping();

}  // namespace db
