-- The status index keeps only rows still to be sent or settled: a verdict that finishes a row then removes
-- its index entry instead of moving it past the pending ones, so its commit rewrites one index page, not two.
-- A query uses the index when it names one of these statuses with "=" or carries this condition as a term.
DROP INDEX outbox_status_seq;
CREATE INDEX outbox_status_seq ON outbox (status, device_seq)
  WHERE status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected';
