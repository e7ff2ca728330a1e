CREATE TABLE sale_receipts (
  sale_uuid TEXT PRIMARY KEY REFERENCES sales (uuid),
  blocks TEXT NOT NULL,
  characters_per_line INTEGER NOT NULL,
  supports_qr INTEGER NOT NULL,
  printed_on_paper INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
