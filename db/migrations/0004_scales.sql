CREATE TABLE scales (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  protocol TEXT NOT NULL CHECK (protocol IN ('mettler_8217', 'cas_db2', 'continuous')),
  port TEXT NOT NULL,
  baud_rate INTEGER NOT NULL,
  data_bits INTEGER NOT NULL CHECK (data_bits IN (7, 8)),
  parity TEXT NOT NULL CHECK (parity IN ('none', 'even', 'odd')),
  stop_bits INTEGER NOT NULL CHECK (stop_bits IN (1, 2)),
  protocol_options TEXT NOT NULL DEFAULT '{}',
  capacity_grams INTEGER NOT NULL,
  division_grams INTEGER NOT NULL,
  minimum_grams INTEGER NOT NULL,
  make TEXT NOT NULL,
  model TEXT NOT NULL,
  serial_number TEXT NOT NULL,
  stamped_on TEXT,
  stamp_reference TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE scale_readings (
  uuid TEXT PRIMARY KEY,
  scale_id TEXT NOT NULL,
  scale_serial_number TEXT NOT NULL,
  item_uuid TEXT NOT NULL,
  variant_uuid TEXT,
  grams INTEGER NOT NULL,
  quantity TEXT NOT NULL,
  net INTEGER,
  staff_uuid TEXT NOT NULL,
  read_at INTEGER NOT NULL,
  used_by_sale_uuid TEXT,
  used_by_line_uuid TEXT
);
CREATE INDEX scale_readings_read_at ON scale_readings (read_at);

ALTER TABLE sale_lines ADD COLUMN weight_source TEXT;
ALTER TABLE sale_lines ADD COLUMN scale_reading_uuid TEXT;
ALTER TABLE sale_lines ADD COLUMN weight_approved_by_staff_uuid TEXT;
