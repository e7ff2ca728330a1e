-- Device and sync

CREATE TABLE device_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device_uuid TEXT NOT NULL,
  device_code TEXT NOT NULL,
  device_name TEXT NOT NULL,
  branch_uuid TEXT NOT NULL,
  branch_code TEXT NOT NULL,
  tenant_uuid TEXT NOT NULL,
  tenant_name TEXT NOT NULL,
  api_base_url TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('till', 'hub', 'till_and_hub')),
  receipt_prefix TEXT NOT NULL,
  enrolled_at INTEGER NOT NULL,
  token_expires_at INTEGER,
  last_successful_sync_at INTEGER,
  last_push_at INTEGER,
  last_pull_at INTEGER,
  revoked_at INTEGER,
  wipe_requested_at INTEGER,
  wipe_discard_unsynced INTEGER NOT NULL DEFAULT 0,
  bootstrap_completed_at INTEGER,
  bootstrap_snapshot_seq INTEGER,
  server_latest_seq INTEGER,
  server_clock_offset_ms INTEGER,
  min_app_version TEXT,
  hub_address TEXT,
  hub_fingerprint TEXT,
  diagnostics_flag TEXT,
  schema_version INTEGER NOT NULL,
  app_version TEXT NOT NULL
);

CREATE TABLE sync_cursors (
  stream TEXT PRIMARY KEY,
  last_seq INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE bootstrap_progress (
  entity TEXT PRIMARY KEY,
  expected_count INTEGER NOT NULL,
  received_count INTEGER NOT NULL DEFAULT 0,
  next_after TEXT,
  completed INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);

CREATE TABLE receipt_counter (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  next_value INTEGER NOT NULL
);

CREATE TABLE device_sequence (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  next_value INTEGER NOT NULL
);

CREATE TABLE outbox (
  mutation_uuid TEXT PRIMARY KEY,
  device_seq INTEGER NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  depends_on_entity_uuid TEXT,
  actor_staff_uuid TEXT NOT NULL,
  client_created_at INTEGER NOT NULL,
  catalogue_seq INTEGER,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'sending', 'applied', 'duplicate', 'rejected', 'held')),
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  last_error_code TEXT,
  last_error_message TEXT,
  server_result TEXT,
  warnings TEXT,
  applied_at INTEGER
);
CREATE INDEX outbox_status_seq ON outbox (status, device_seq);
CREATE INDEX outbox_entity ON outbox (entity_uuid);

CREATE TABLE deferred_mutations (
  mutation_uuid TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  depends_on_entity_uuid TEXT,
  actor_staff_uuid TEXT NOT NULL,
  client_created_at INTEGER NOT NULL,
  catalogue_seq INTEGER,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX deferred_mutations_created ON deferred_mutations (created_at);

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE local_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE hub_seen_devices (
  device_uuid TEXT PRIMARY KEY,
  address TEXT,
  app_version TEXT,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL
);

CREATE TABLE branch_devices (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  code TEXT NOT NULL,
  kind TEXT NOT NULL,
  branch_uuid TEXT NOT NULL,
  is_revoked INTEGER NOT NULL DEFAULT 0,
  payload TEXT NOT NULL,
  updated_seq INTEGER NOT NULL
);

-- Catalogue

CREATE TABLE catalogue_categories (
  uuid TEXT PRIMARY KEY,
  parent_uuid TEXT,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  colour TEXT,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE units (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  symbol TEXT NOT NULL,
  allows_decimals INTEGER NOT NULL,
  etims_quantity_unit_code TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE tax_rates (
  code TEXT PRIMARY KEY CHECK (code IN ('A', 'B', 'C', 'D', 'E')),
  name TEXT NOT NULL,
  rate_basis_points INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE catalogue_items (
  uuid TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('service', 'product')),
  name TEXT NOT NULL,
  description TEXT,
  category_uuid TEXT,
  sku TEXT,
  barcode TEXT,
  plu_code TEXT,
  price_cents INTEGER NOT NULL,
  pricing_type TEXT NOT NULL,
  price_unit TEXT,
  max_price_cents INTEGER,
  min_charge_cents INTEGER,
  stock_unit_uuid TEXT,
  tracks_stock INTEGER NOT NULL,
  low_stock_threshold TEXT,
  tax_code TEXT,
  earns_points INTEGER NOT NULL DEFAULT 1,
  counts_as_visit INTEGER NOT NULL,
  is_active INTEGER NOT NULL,
  is_custom INTEGER NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  image_url TEXT,
  search_text TEXT NOT NULL,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX catalogue_items_barcode ON catalogue_items (barcode);
CREATE INDEX catalogue_items_sku ON catalogue_items (sku);
CREATE INDEX catalogue_items_plu ON catalogue_items (plu_code);
CREATE INDEX catalogue_items_category ON catalogue_items (category_uuid);

CREATE VIRTUAL TABLE catalogue_search USING fts5 (
  item_uuid UNINDEXED,
  variant_uuid UNINDEXED,
  name,
  sku,
  barcode,
  category_name,
  tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TABLE catalogue_variants (
  uuid TEXT PRIMARY KEY,
  item_uuid TEXT NOT NULL,
  name TEXT NOT NULL,
  attributes TEXT NOT NULL,
  sku TEXT,
  barcode TEXT,
  plu_code TEXT,
  price_cents INTEGER,
  tax_code TEXT,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX catalogue_variants_barcode ON catalogue_variants (barcode);
CREATE INDEX catalogue_variants_item ON catalogue_variants (item_uuid);
CREATE INDEX catalogue_variants_plu ON catalogue_variants (plu_code);
CREATE INDEX catalogue_variants_sku ON catalogue_variants (sku);

CREATE TABLE catalogue_item_units (
  uuid TEXT PRIMARY KEY,
  item_uuid TEXT NOT NULL,
  variant_uuid TEXT,
  unit_uuid TEXT NOT NULL,
  factor_milli INTEGER NOT NULL,
  price_cents INTEGER,
  barcode TEXT,
  can_sell INTEGER NOT NULL,
  is_default_sale INTEGER NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX catalogue_item_units_item ON catalogue_item_units (item_uuid);
CREATE INDEX catalogue_item_units_barcode ON catalogue_item_units (barcode);

CREATE TABLE stock_levels (
  item_uuid TEXT NOT NULL,
  variant_uuid TEXT NOT NULL DEFAULT '',
  quantity TEXT NOT NULL,
  server_seq INTEGER NOT NULL,
  local_delta TEXT NOT NULL DEFAULT '0.000',
  PRIMARY KEY (item_uuid, variant_uuid)
);

CREATE TABLE offers (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  rules TEXT NOT NULL,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE quick_key_layouts (
  uuid TEXT PRIMARY KEY,
  branch_uuid TEXT,
  name TEXT NOT NULL,
  columns INTEGER NOT NULL,
  is_default INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE quick_keys (
  uuid TEXT PRIMARY KEY,
  layout_uuid TEXT NOT NULL,
  page INTEGER NOT NULL,
  position INTEGER NOT NULL,
  item_uuid TEXT,
  variant_uuid TEXT,
  item_unit_uuid TEXT,
  category_uuid TEXT,
  label TEXT,
  colour TEXT,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX quick_keys_layout ON quick_keys (layout_uuid, page, position);

CREATE TABLE scale_barcode_formats (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  prefix TEXT NOT NULL,
  item_code_length INTEGER NOT NULL,
  value_length INTEGER NOT NULL,
  value_type TEXT NOT NULL CHECK (value_type IN ('weight', 'price')),
  value_decimals INTEGER NOT NULL,
  has_value_check_digit INTEGER NOT NULL,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

-- Branches, staff and customers

CREATE TABLE branches (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  code TEXT,
  is_hq INTEGER NOT NULL,
  is_active INTEGER NOT NULL,
  address TEXT,
  phone TEXT,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE staff (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  permissions TEXT NOT NULL,
  pin_hash TEXT,
  max_discount_percent INTEGER NOT NULL,
  is_active INTEGER NOT NULL,
  locked_branch_uuid TEXT,
  earns_commission INTEGER NOT NULL DEFAULT 0,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE pin_attempts (
  staff_uuid TEXT NOT NULL,
  attempted_at INTEGER NOT NULL,
  succeeded INTEGER NOT NULL
);
CREATE INDEX pin_attempts_staff ON pin_attempts (staff_uuid, attempted_at);

CREATE TABLE pin_unlocks (
  staff_uuid TEXT NOT NULL,
  unlocked_at INTEGER NOT NULL,
  unlocked_by_staff_uuid TEXT NOT NULL
);
CREATE INDEX pin_unlocks_staff ON pin_unlocks (staff_uuid, unlocked_at);

CREATE TABLE used_approvals (
  approval_uuid TEXT PRIMARY KEY,
  manager_staff_uuid TEXT NOT NULL,
  permission TEXT NOT NULL,
  used_for TEXT NOT NULL,
  used_at INTEGER NOT NULL
);

CREATE TABLE customers (
  uuid TEXT PRIMARY KEY,
  phone TEXT NOT NULL,
  name TEXT,
  email TEXT,
  points_balance INTEGER NOT NULL,
  tier_name TEXT,
  total_visits INTEGER,
  date_of_birth TEXT,
  member_multiplier REAL,
  credit_enabled INTEGER NOT NULL DEFAULT 0,
  credit_limit_cents INTEGER,
  credit_balance_cents INTEGER,
  credit_available_cents INTEGER,
  marketing_opt_in INTEGER,
  is_placeholder_phone INTEGER NOT NULL DEFAULT 0,
  is_walk_in INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  merged_into_uuid TEXT,
  created_locally INTEGER NOT NULL DEFAULT 0,
  synced_at INTEGER,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX customers_phone ON customers (phone);

CREATE TABLE rewards (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  reward_type TEXT NOT NULL,
  reward_value INTEGER NOT NULL DEFAULT 0,
  reward_value_type TEXT,
  item_uuid TEXT,
  points_required INTEGER NOT NULL DEFAULT 0,
  qualification_type TEXT NOT NULL DEFAULT 'points',
  branch_uuid TEXT,
  expires_on TEXT,
  is_active INTEGER NOT NULL,
  payload TEXT NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE customer_rewards (
  uuid TEXT PRIMARY KEY,
  customer_uuid TEXT NOT NULL,
  reward_uuid TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  points_cost INTEGER,
  stamp_progress_uuid TEXT,
  ready_count INTEGER NOT NULL DEFAULT 0,
  is_available INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);
CREATE INDEX customer_rewards_customer ON customer_rewards (customer_uuid);

-- Shifts, cash, sales and returns

CREATE TABLE shifts (
  uuid TEXT PRIMARY KEY,
  device_seq INTEGER NOT NULL,
  staff_uuid TEXT NOT NULL,
  opened_at INTEGER NOT NULL,
  opening_float_cents INTEGER NOT NULL,
  float_source TEXT NOT NULL CHECK (float_source IN ('drawer', 'safe', 'outside')),
  closed_at INTEGER,
  counted_cash_cents INTEGER,
  expected_cash_cents INTEGER,
  count_breakdown TEXT,
  closing_note TEXT,
  was_blind INTEGER NOT NULL,
  closed_by_staff_uuid TEXT,
  z_report_number INTEGER,
  version INTEGER NOT NULL DEFAULT 1,
  synced_at INTEGER
);
CREATE INDEX shifts_open ON shifts (closed_at);

CREATE TABLE cash_events (
  uuid TEXT PRIMARY KEY,
  shift_uuid TEXT NOT NULL REFERENCES shifts (uuid),
  device_seq INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('drop', 'pay_in', 'pay_out', 'no_sale')),
  amount_cents INTEGER NOT NULL,
  reason TEXT,
  pay_out_purpose TEXT
    CHECK (pay_out_purpose IS NULL OR pay_out_purpose IN ('expense', 'owner', 'bank', 'staff_advance')),
  expense_category_uuid TEXT,
  service_staff_uuid TEXT,
  staff_uuid TEXT NOT NULL,
  approved_by_staff_uuid TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX cash_events_shift ON cash_events (shift_uuid, kind);

CREATE TABLE sales (
  uuid TEXT PRIMARY KEY,
  receipt_number TEXT NOT NULL UNIQUE,
  receipt_counter INTEGER NOT NULL,
  device_seq INTEGER NOT NULL,
  shift_uuid TEXT NOT NULL REFERENCES shifts (uuid),
  sold_by_staff_uuid TEXT NOT NULL,
  customer_uuid TEXT,
  status TEXT NOT NULL CHECK (status IN ('completed', 'voided')),
  payment_method TEXT,
  subtotal_cents INTEGER NOT NULL,
  offer_discount_cents INTEGER NOT NULL,
  staff_discount_cents INTEGER NOT NULL,
  sale_discount_cents INTEGER NOT NULL,
  reward_discount_cents INTEGER NOT NULL,
  sale_discount_reason TEXT,
  tax_cents INTEGER,
  prices_include_tax INTEGER NOT NULL,
  total_cents INTEGER NOT NULL,
  paid_cents INTEGER NOT NULL,
  change_cents INTEGER NOT NULL,
  points_estimate INTEGER,
  points_spent INTEGER NOT NULL DEFAULT 0,
  bonus_offer_uuid TEXT,
  catalogue_seq_used INTEGER NOT NULL,
  priced_offline INTEGER NOT NULL,
  approved_by_staff_uuid TEXT,
  created_at INTEGER NOT NULL,
  completed_at INTEGER,
  voided_at INTEGER,
  void_reason TEXT,
  voided_by_staff_uuid TEXT,
  server_receipt_code TEXT,
  server_receipt_url TEXT,
  points_awarded INTEGER,
  synced_at INTEGER
);
CREATE INDEX sales_shift ON sales (shift_uuid);
CREATE INDEX sales_created ON sales (created_at);
CREATE INDEX sales_customer ON sales (customer_uuid);

CREATE TABLE sale_lines (
  uuid TEXT PRIMARY KEY,
  sale_uuid TEXT NOT NULL REFERENCES sales (uuid),
  position INTEGER NOT NULL,
  item_uuid TEXT,
  variant_uuid TEXT,
  item_unit_uuid TEXT,
  unit_factor_milli INTEGER NOT NULL,
  unit_symbol TEXT,
  name TEXT NOT NULL,
  item_kind TEXT,
  quantity TEXT NOT NULL,
  per_unit TEXT,
  unit_price_cents INTEGER NOT NULL,
  price_cents INTEGER NOT NULL,
  embedded_price INTEGER NOT NULL DEFAULT 0,
  offer_uuid TEXT,
  offer_discount_cents INTEGER NOT NULL,
  staff_discount_cents INTEGER NOT NULL,
  reward_discount_cents INTEGER NOT NULL,
  discount_reason TEXT,
  charged_cents INTEGER NOT NULL,
  sale_discount_share_cents INTEGER NOT NULL,
  net_cents INTEGER NOT NULL,
  tax_code TEXT,
  tax_rate_basis_points INTEGER,
  taxable_cents INTEGER,
  tax_cents INTEGER,
  tracks_stock INTEGER NOT NULL,
  stock_quantity TEXT NOT NULL,
  scanned_barcode TEXT,
  note TEXT,
  membership_covered INTEGER NOT NULL DEFAULT 0,
  added_by_reward INTEGER NOT NULL DEFAULT 0,
  is_custom INTEGER NOT NULL
);
CREATE INDEX sale_lines_sale ON sale_lines (sale_uuid, position);

CREATE TABLE sale_payments (
  uuid TEXT PRIMARY KEY,
  sale_uuid TEXT NOT NULL REFERENCES sales (uuid),
  position INTEGER NOT NULL,
  method TEXT NOT NULL,
  amount_cents INTEGER NOT NULL,
  tendered_cents INTEGER,
  change_cents INTEGER NOT NULL DEFAULT 0,
  reference TEXT,
  payer_name TEXT,
  payer_phone TEXT,
  status TEXT NOT NULL CHECK (status IN ('confirmed', 'pending')),
  c2b_payment_uuid TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX sale_payments_sale ON sale_payments (sale_uuid);

CREATE TABLE sale_redemptions (
  uuid TEXT PRIMARY KEY,
  sale_uuid TEXT NOT NULL REFERENCES sales (uuid),
  reward_uuid TEXT,
  stamp_progress_uuid TEXT,
  title TEXT NOT NULL,
  kind TEXT NOT NULL,
  line_position INTEGER,
  discount_cents INTEGER NOT NULL,
  points_spent INTEGER NOT NULL,
  redeemed_offline INTEGER NOT NULL
);
CREATE INDEX sale_redemptions_sale ON sale_redemptions (sale_uuid);

CREATE TABLE parked_sales (
  uuid TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  cart TEXT NOT NULL,
  staff_uuid TEXT NOT NULL,
  shift_uuid TEXT,
  catalogue_seq INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE sale_returns (
  uuid TEXT PRIMARY KEY,
  original_sale_uuid TEXT NOT NULL,
  receipt_number TEXT NOT NULL UNIQUE,
  receipt_counter INTEGER NOT NULL,
  device_seq INTEGER NOT NULL,
  shift_uuid TEXT NOT NULL,
  staff_uuid TEXT NOT NULL,
  approved_by_staff_uuid TEXT,
  reason TEXT NOT NULL,
  refund_cents INTEGER NOT NULL,
  tax_cents INTEGER,
  refund_method TEXT NOT NULL,
  refund_reference TEXT,
  exchange_sale_uuid TEXT,
  created_at INTEGER NOT NULL,
  server_result TEXT,
  synced_at INTEGER
);
CREATE INDEX sale_returns_original ON sale_returns (original_sale_uuid);
CREATE INDEX sale_returns_shift ON sale_returns (shift_uuid);

CREATE TABLE sale_return_lines (
  uuid TEXT PRIMARY KEY,
  return_uuid TEXT NOT NULL REFERENCES sale_returns (uuid),
  original_line_uuid TEXT NOT NULL,
  quantity TEXT NOT NULL,
  refund_cents INTEGER NOT NULL,
  discount_cents INTEGER NOT NULL,
  tax_cents INTEGER,
  stock_quantity TEXT NOT NULL,
  restock INTEGER NOT NULL
);
CREATE INDEX sale_return_lines_return ON sale_return_lines (return_uuid);

CREATE TABLE recent_receipts (
  sale_uuid TEXT PRIMARY KEY,
  receipt_number TEXT NOT NULL,
  payload TEXT NOT NULL,
  fetched_at INTEGER NOT NULL
);
CREATE INDEX recent_receipts_number ON recent_receipts (receipt_number);

CREATE TABLE stock_changes (
  uuid TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('adjusted', 'counted')),
  item_uuid TEXT NOT NULL,
  variant_uuid TEXT,
  quantity TEXT NOT NULL,
  reason TEXT,
  note TEXT,
  staff_uuid TEXT NOT NULL,
  device_seq INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  synced_at INTEGER
);

-- Printers and print jobs

CREATE TABLE printers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  transport TEXT NOT NULL CHECK (transport IN ('network', 'usb', 'windows_spooler', 'serial')),
  address TEXT NOT NULL,
  paper_width_mm INTEGER NOT NULL CHECK (paper_width_mm IN (58, 80)),
  characters_per_line INTEGER NOT NULL,
  code_page TEXT NOT NULL,
  supports_qr INTEGER NOT NULL,
  drawer_pin INTEGER CHECK (drawer_pin IN (2, 5)),
  drawer_on_ms INTEGER NOT NULL DEFAULT 50,
  drawer_off_ms INTEGER NOT NULL DEFAULT 500,
  role TEXT NOT NULL CHECK (role IN ('receipt', 'label')),
  label_language TEXT CHECK (label_language IN ('tspl', 'zpl')),
  label_width_mm INTEGER,
  label_height_mm INTEGER,
  label_gap_mm INTEGER,
  baud_rate INTEGER,
  is_default INTEGER NOT NULL DEFAULT 0
);

-- printer_id is deliberately not a reference: a job keeps the id of a printer that was removed.
CREATE TABLE print_jobs (
  uuid TEXT PRIMARY KEY,
  kind TEXT NOT NULL
    CHECK (kind IN ('receipt', 'receipt_copy', 'x_report', 'z_report', 'cash_event', 'label', 'test', 'drawer')),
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
CREATE INDEX print_jobs_status ON print_jobs (status, created_at);
CREATE INDEX print_jobs_source ON print_jobs (source_uuid);

-- Audit log

CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT NOT NULL UNIQUE,
  at INTEGER NOT NULL,
  staff_uuid TEXT,
  approved_by_staff_uuid TEXT,
  action TEXT NOT NULL,
  subject_uuid TEXT,
  detail TEXT NOT NULL,
  pushed_with TEXT
);
CREATE INDEX audit_log_at ON audit_log (at);
