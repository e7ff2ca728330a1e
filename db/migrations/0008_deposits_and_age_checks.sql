CREATE TABLE deposit_refunds (
  uuid TEXT PRIMARY KEY,
  shift_uuid TEXT NOT NULL,
  item_uuid TEXT NOT NULL,
  item_name TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit_refund_cents INTEGER NOT NULL,
  amount_cents INTEGER NOT NULL,
  refund_method TEXT NOT NULL CHECK (refund_method IN ('cash', 'mpesa')),
  refund_reference TEXT,
  staff_uuid TEXT NOT NULL,
  approved_by_staff_uuid TEXT,
  device_seq INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX deposit_refunds_shift ON deposit_refunds (shift_uuid);

ALTER TABLE catalogue_items ADD COLUMN age_restricted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE catalogue_items ADD COLUMN is_deposit INTEGER NOT NULL DEFAULT 0;
ALTER TABLE catalogue_items ADD COLUMN deposit_item_uuid TEXT;
ALTER TABLE catalogue_items ADD COLUMN deposit_quantity INTEGER NOT NULL DEFAULT 1;
ALTER TABLE sale_lines ADD COLUMN deposit_for_line_uuid TEXT;
ALTER TABLE sale_lines ADD COLUMN age_confirmed_at INTEGER;
ALTER TABLE sale_lines ADD COLUMN age_confirmed_by_staff_uuid TEXT;

-- Items already downloaded lack the new columns' values: fetch them again once the first download is done.
-- A plain insert: an existing setting fails this migration.
INSERT INTO local_settings (key, value, updated_at)
SELECT 'sync.refetch_entities', 'catalogue_item,tenant_settings', 0
WHERE EXISTS (SELECT 1 FROM device_state WHERE id = 1 AND bootstrap_completed_at IS NOT NULL);
