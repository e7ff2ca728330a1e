-- SQLite cannot change a CHECK in place: rebuild the table with "void_slip" allowed and keep every job.
CREATE TABLE print_jobs_new (
  uuid TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('receipt', 'receipt_copy', 'x_report', 'z_report', 'cash_event', 'label',
                                     'test', 'drawer', 'void_slip')),
  source_uuid TEXT,
  printer_id TEXT NOT NULL,
  payload BLOB NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('queued', 'printing', 'printed', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  first_attempt_at INTEGER,
  next_attempt_at INTEGER,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  printed_at INTEGER
);

INSERT INTO print_jobs_new (uuid, kind, source_uuid, printer_id, payload, status, attempts, first_attempt_at,
                            next_attempt_at, last_error, created_at, printed_at)
SELECT uuid, kind, source_uuid, printer_id, payload, status, attempts, first_attempt_at,
       next_attempt_at, last_error, created_at, printed_at
FROM print_jobs;

DROP TABLE print_jobs;
ALTER TABLE print_jobs_new RENAME TO print_jobs;

CREATE INDEX print_jobs_status ON print_jobs (status, created_at);
CREATE INDEX print_jobs_source ON print_jobs (source_uuid);
