CREATE TABLE floor_plans (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE dining_tables (
  uuid TEXT PRIMARY KEY,
  floor_plan_uuid TEXT NOT NULL,
  name TEXT NOT NULL,
  seats INTEGER NOT NULL,
  shape TEXT NOT NULL CHECK (shape IN ('square', 'round', 'rect')),
  x INTEGER NOT NULL,
  y INTEGER NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX dining_tables_plan ON dining_tables (floor_plan_uuid);

CREATE TABLE kitchen_stations (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  printer_connection TEXT NOT NULL CHECK (printer_connection IN ('network', 'usb', 'serial')),
  printer_address TEXT,
  paper_width_mm INTEGER NOT NULL CHECK (paper_width_mm IN (58, 80)),
  copies INTEGER NOT NULL,
  print_from_device_uuid TEXT,
  is_active INTEGER NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE modifier_groups (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  min_select INTEGER NOT NULL,
  max_select INTEGER,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE modifiers (
  uuid TEXT PRIMARY KEY,
  group_uuid TEXT NOT NULL,
  name TEXT NOT NULL,
  price_cents INTEGER NOT NULL,
  item_uuid TEXT,
  variant_uuid TEXT,
  quantity_per_parent TEXT NOT NULL,
  kitchen_station_uuid TEXT,
  kitchen_station_name TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX modifiers_group ON modifiers (group_uuid, sort_order);

CREATE TABLE sold_out_items (
  uuid TEXT PRIMARY KEY,
  item_uuid TEXT,
  variant_uuid TEXT,
  modifier_uuid TEXT,
  until TEXT NOT NULL CHECK (until IN ('end_of_day', 'manual')),
  business_date TEXT NOT NULL,
  marked_at INTEGER NOT NULL,
  marked_by_staff_uuid TEXT,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX sold_out_items_item ON sold_out_items (item_uuid);
CREATE INDEX sold_out_items_modifier ON sold_out_items (modifier_uuid);

CREATE TABLE tabs (
  sale_uuid TEXT PRIMARY KEY,
  receipt_number TEXT NOT NULL UNIQUE,
  receipt_counter INTEGER NOT NULL,
  order_type TEXT NOT NULL CHECK (order_type IN ('dine_in', 'takeaway', 'delivery')),
  dining_table_uuid TEXT,
  covers INTEGER,
  tab_name TEXT,
  customer_uuid TEXT,
  waiter_staff_uuid TEXT NOT NULL,
  opened_by_staff_uuid TEXT NOT NULL,
  delivery_address TEXT,
  delivery_phone TEXT,
  delivery_by_staff_uuid TEXT,
  opened_at INTEGER NOT NULL,
  bill_printed_at INTEGER,
  tab_version INTEGER NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'paid', 'left_unpaid', 'voided', 'merged', 'closed_elsewhere')),
  closed_at INTEGER,
  closed_reason TEXT,
  split_from_sale_uuid TEXT,
  age_confirmed_at INTEGER,
  age_confirmed_by_staff_uuid TEXT
);
CREATE INDEX tabs_status ON tabs (status, dining_table_uuid);

CREATE TABLE tab_lines (
  uuid TEXT PRIMARY KEY,
  sale_uuid TEXT NOT NULL REFERENCES tabs (sale_uuid),
  parent_line_uuid TEXT,
  deposit_for_line_uuid TEXT,
  position INTEGER NOT NULL,
  item_uuid TEXT,
  variant_uuid TEXT,
  modifier_uuid TEXT,
  name TEXT NOT NULL,
  quantity TEXT NOT NULL,
  unit_price_cents INTEGER NOT NULL,
  discount_cents INTEGER NOT NULL DEFAULT 0,
  charged_cents INTEGER NOT NULL,
  note TEXT,
  seat INTEGER,
  course INTEGER,
  sent_at INTEGER,
  added_by_staff_uuid TEXT NOT NULL,
  added_at INTEGER NOT NULL
);
CREATE INDEX tab_lines_sale ON tab_lines (sale_uuid, position);

CREATE TABLE tab_tickets (
  uuid TEXT PRIMARY KEY,
  sale_uuid TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('order', 'course', 'void', 'reprint')),
  station_uuid TEXT,
  station_name TEXT,
  ticket_number INTEGER,
  course INTEGER,
  business_date TEXT NOT NULL,
  sent_at INTEGER NOT NULL,
  sent_by_staff_uuid TEXT,
  printed_at INTEGER,
  print_attempts INTEGER NOT NULL DEFAULT 0,
  print_error TEXT,
  next_attempt_at INTEGER,
  dismissed_at INTEGER,
  reported_at INTEGER,
  sent_entity_uuid TEXT,
  reprint_of_ticket_uuid TEXT,
  void_reason TEXT,
  lines TEXT NOT NULL,
  payload BLOB
);
CREATE INDEX tab_tickets_sale ON tab_tickets (sale_uuid, sent_at);
CREATE INDEX tab_tickets_unprinted ON tab_tickets (printed_at, dismissed_at);

CREATE TABLE kitchen_ticket_numbers (
  station_uuid TEXT NOT NULL,
  business_date TEXT NOT NULL,
  last_number INTEGER NOT NULL,
  PRIMARY KEY (station_uuid, business_date)
);

ALTER TABLE catalogue_items ADD COLUMN kitchen_station_uuid TEXT;
ALTER TABLE catalogue_items ADD COLUMN kitchen_station_name TEXT;
ALTER TABLE catalogue_items ADD COLUMN modifier_groups TEXT NOT NULL DEFAULT '[]';
ALTER TABLE catalogue_categories ADD COLUMN kitchen_station_uuid TEXT;
ALTER TABLE catalogue_categories ADD COLUMN kitchen_station_name TEXT;
ALTER TABLE branches ADD COLUMN pos_quick_sign_in INTEGER NOT NULL DEFAULT 0;
ALTER TABLE branches ADD COLUMN pin_lookup_key TEXT;
ALTER TABLE staff ADD COLUMN pin_lookup TEXT;
ALTER TABLE staff ADD COLUMN pin_length INTEGER;
ALTER TABLE staff ADD COLUMN job_role TEXT;
ALTER TABLE sale_payments ADD COLUMN taken_by_staff_uuid TEXT;

CREATE INDEX staff_pin_lookup ON staff (pin_lookup);

-- The restaurant columns of rows already downloaded are empty: fetch those entities again.
INSERT INTO local_settings (key, value, updated_at)
SELECT 'sync.refetch_entities',
       'catalogue_item,catalogue_category,branch,staff,tenant_settings,floor_plan,dining_table,kitchen_station,modifier_group,sold_out_item',
       0
WHERE EXISTS (SELECT 1 FROM device_state WHERE id = 1 AND bootstrap_completed_at IS NOT NULL)
ON CONFLICT (key) DO UPDATE SET value = excluded.value;
