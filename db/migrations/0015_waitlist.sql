CREATE TABLE waitlist_entries (
  uuid TEXT PRIMARY KEY,
  location_uuid TEXT,
  status TEXT NOT NULL,
  source TEXT NOT NULL,
  guest_name TEXT NOT NULL,
  customer_uuid TEXT,
  phone TEXT,
  party_size INTEGER NOT NULL,
  quoted_wait_minutes INTEGER,
  area_preference TEXT,
  notes TEXT,
  notify_count INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL,
  notified_at INTEGER,
  seated_at INTEGER,
  left_at INTEGER,
  removed_at INTEGER,
  reservation_uuid TEXT,
  sale_uuid TEXT,
  updated_at TEXT,
  updated_seq INTEGER NOT NULL DEFAULT 0,
  local_status TEXT,
  local_notify_count INTEGER,
  local_notified_at INTEGER,
  local_reservation_uuid TEXT,
  local_sale_uuid TEXT,
  local_changed_at INTEGER,
  created_locally INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX waitlist_entries_added ON waitlist_entries (added_at);

ALTER TABLE reservations ADD COLUMN package TEXT;
ALTER TABLE reservations ADD COLUMN waitlist_entry_uuid TEXT;
ALTER TABLE reservations ADD COLUMN package_lines_sale_uuid TEXT;

-- Waitlist entries are new and reservations gained their package: fetch both.
-- This one matches with LIKE, so "RESERVATION" counts as already listed.
INSERT INTO local_settings (key, value, updated_at)
SELECT 'sync.refetch_entities', 'reservation,waitlist_entry', 0
WHERE EXISTS (SELECT 1 FROM device_state WHERE id = 1 AND bootstrap_completed_at IS NOT NULL)
ON CONFLICT (key) DO UPDATE SET value = CASE
  WHEN value = '' THEN 'reservation,waitlist_entry'
  WHEN ',' || value || ',' LIKE '%,reservation,%' THEN value || ',waitlist_entry'
  ELSE value || ',reservation,waitlist_entry'
END;
