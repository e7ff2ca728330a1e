CREATE TABLE customer_memberships (
  uuid TEXT PRIMARY KEY,
  customer_uuid TEXT,
  number_plate TEXT,
  status TEXT NOT NULL,
  is_frozen INTEGER NOT NULL DEFAULT 0,
  vehicle_bound INTEGER NOT NULL DEFAULT 0,
  renewable INTEGER NOT NULL DEFAULT 0,
  usage_limit INTEGER,
  covered_items TEXT NOT NULL,
  branch_uuids TEXT NOT NULL,
  term_starts_at INTEGER,
  term_ends_at INTEGER,
  term_uses INTEGER NOT NULL DEFAULT 0,
  item_uses TEXT NOT NULL,
  daily_limit INTEGER,
  min_minutes_between_uses INTEGER,
  uses_today INTEGER NOT NULL DEFAULT 0,
  uses_counted_on TEXT,
  last_used_at INTEGER,
  is_active INTEGER NOT NULL DEFAULT 1,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX customer_memberships_customer ON customer_memberships (customer_uuid);

CREATE TABLE counter_high_water (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

ALTER TABLE outbox ADD COLUMN server_answered INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN superseded_by TEXT;
ALTER TABLE sale_lines ADD COLUMN membership_uuid TEXT;

CREATE INDEX sale_lines_membership ON sale_lines (membership_uuid);
