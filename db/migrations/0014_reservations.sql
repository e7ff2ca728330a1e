CREATE TABLE reservations (
  uuid TEXT PRIMARY KEY,
  reference TEXT NOT NULL,
  location_uuid TEXT,
  status TEXT NOT NULL,
  source TEXT NOT NULL,
  local_date TEXT NOT NULL,
  local_time TEXT NOT NULL,
  starts_at INTEGER,
  ends_at INTEGER,
  party_size INTEGER NOT NULL,
  arrived_count INTEGER NOT NULL DEFAULT 0,
  guest_name TEXT NOT NULL,
  customer_uuid TEXT,
  phone TEXT,
  occasion TEXT,
  occasion_label TEXT,
  birthday INTEGER NOT NULL DEFAULT 0,
  allergies TEXT,
  special_requests TEXT,
  internal_notes TEXT,
  area_preference TEXT,
  running_late INTEGER NOT NULL DEFAULT 0,
  table_uuids TEXT NOT NULL DEFAULT '[]',
  sale_uuid TEXT,
  deposit_paid_cents INTEGER NOT NULL DEFAULT 0,
  deposit_on_bill_cents INTEGER NOT NULL DEFAULT 0,
  deposit_due_cents INTEGER NOT NULL DEFAULT 0,
  birthday_grant_uuid TEXT,
  updated_at TEXT,
  updated_seq INTEGER NOT NULL DEFAULT 0,
  local_status TEXT,
  local_arrived_count INTEGER,
  local_sale_uuid TEXT,
  local_changed_at INTEGER,
  created_locally INTEGER NOT NULL DEFAULT 0,
  noshow_grace_minutes INTEGER
);
CREATE INDEX reservations_day ON reservations (local_date, local_time);
CREATE INDEX reservations_sale ON reservations (sale_uuid);

CREATE TABLE birthday_grants (
  uuid TEXT PRIMARY KEY,
  customer_uuid TEXT NOT NULL,
  kind TEXT NOT NULL,
  description TEXT NOT NULL,
  percent_off INTEGER,
  reward_uuid TEXT,
  reward_name TEXT,
  reward_item_uuid TEXT,
  valid_from TEXT NOT NULL,
  valid_to TEXT NOT NULL,
  updated_seq INTEGER NOT NULL DEFAULT 0,
  used_on_sale_uuid TEXT,
  used_at INTEGER
);
CREATE INDEX birthday_grants_customer ON birthday_grants (customer_uuid);

CREATE TABLE tab_reservations (
  sale_uuid TEXT PRIMARY KEY,
  reservation_uuid TEXT,
  deposit_cents INTEGER NOT NULL DEFAULT 0,
  header TEXT,
  birthday_grant_uuid TEXT,
  birthday_free_line_uuid TEXT,
  treat_in_lines_cents INTEGER
);

ALTER TABLE hub_tickets ADD COLUMN alerts TEXT NOT NULL DEFAULT '[]';
ALTER TABLE branches ADD COLUMN noshow_grace_minutes INTEGER;

-- New entities to download, and bills gained their reservation link. No check for names already listed.
INSERT INTO local_settings (key, value, updated_at)
SELECT 'sync.refetch_entities', 'reservation,birthday_grant,tab', 0
WHERE EXISTS (SELECT 1 FROM device_state WHERE id = 1 AND bootstrap_completed_at IS NOT NULL)
ON CONFLICT (key) DO UPDATE SET value = CASE
  WHEN value = '' THEN 'reservation,birthday_grant,tab'
  ELSE value || ',reservation,birthday_grant,tab'
END;
