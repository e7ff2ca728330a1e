CREATE TABLE sale_service_charge_lines (
  sale_uuid TEXT PRIMARY KEY,
  line_uuid TEXT
);
