CREATE TABLE ticket_screen_states (
  ticket_uuid TEXT PRIMARY KEY,
  output TEXT NOT NULL CHECK (output IN ('screen', 'both')),
  state TEXT NOT NULL CHECK (state IN ('waiting', 'shown', 'printed_instead', 'not_shown')),
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  next_attempt_at INTEGER,
  shown_at INTEGER,
  claim TEXT,
  claimed_at INTEGER,
  sent_place TEXT,
  sent_sale_uuid TEXT,
  sent_closed INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE INDEX ticket_screen_states_due ON ticket_screen_states (state, next_attempt_at);

CREATE TABLE kitchen_ticket_states (
  ticket_uuid TEXT PRIMARY KEY,
  seq INTEGER NOT NULL,
  from_device_uuid TEXT NOT NULL,
  sale_uuid TEXT NOT NULL,
  station_uuid TEXT NOT NULL,
  station_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  place TEXT NOT NULL,
  waiter_staff_uuid TEXT,
  lines TEXT NOT NULL,
  ready_at INTEGER,
  bumped_at INTEGER,
  delivered_at INTEGER,
  printed_at INTEGER,
  sale_closed_at INTEGER,
  print_device_uuid TEXT,
  ticket TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX kitchen_ticket_states_sale ON kitchen_ticket_states (sale_uuid);

CREATE TABLE ready_notices (
  line_uuid TEXT PRIMARY KEY,
  ticket_uuid TEXT NOT NULL,
  sale_uuid TEXT NOT NULL,
  waiter_staff_uuid TEXT NOT NULL,
  place TEXT NOT NULL,
  dish TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  seen_at INTEGER
);
CREATE INDEX ready_notices_waiter ON ready_notices (waiter_staff_uuid, seen_at);

CREATE TABLE hub_tickets (
  uuid TEXT PRIMARY KEY,
  seq INTEGER NOT NULL UNIQUE,
  from_device_uuid TEXT NOT NULL,
  sale_uuid TEXT NOT NULL,
  station_uuid TEXT NOT NULL,
  station_name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('order', 'course', 'void', 'reprint')),
  ticket_number INTEGER,
  course INTEGER,
  place TEXT NOT NULL,
  covers INTEGER,
  waiter_name TEXT NOT NULL,
  waiter_staff_uuid TEXT,
  void_reason TEXT,
  reprint_of_ticket_uuid TEXT,
  sent_at INTEGER NOT NULL,
  received_at INTEGER NOT NULL,
  lines TEXT NOT NULL,
  ready_at INTEGER,
  bumped_at INTEGER,
  delivered_at INTEGER,
  on_screen INTEGER NOT NULL DEFAULT 1,
  print_device_uuid TEXT,
  printed_at INTEGER,
  sale_closed_at INTEGER,
  reported_state TEXT,
  updated_by_device_uuid TEXT,
  updated_by_staff_name TEXT,
  updated_at INTEGER NOT NULL
);
CREATE INDEX hub_tickets_station ON hub_tickets (station_uuid, bumped_at);
CREATE INDEX hub_tickets_sale ON hub_tickets (sale_uuid);

ALTER TABLE kitchen_stations ADD COLUMN ticket_output TEXT NOT NULL DEFAULT 'print';
ALTER TABLE kitchen_stations ADD COLUMN screen_device_uuid TEXT;
ALTER TABLE tab_tickets ADD COLUMN print_claim TEXT;
ALTER TABLE tab_tickets ADD COLUMN print_claimed_at INTEGER;

-- Stations and devices gained the kitchen-screen fields: fetch them again.
INSERT INTO local_settings (key, value, updated_at)
SELECT 'sync.refetch_entities', 'kitchen_station,device', 0
WHERE EXISTS (SELECT 1 FROM device_state WHERE id = 1 AND bootstrap_completed_at IS NOT NULL)
ON CONFLICT (key) DO UPDATE SET value = CASE
  WHEN instr(',' || value || ',', ',kitchen_station,') > 0 THEN value
  WHEN value = '' THEN 'kitchen_station,device'
  ELSE value || ',kitchen_station,device'
END;
