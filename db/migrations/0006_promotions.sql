CREATE TABLE promotions (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  definition TEXT NOT NULL,
  is_active INTEGER NOT NULL,
  updated_seq INTEGER NOT NULL
);

CREATE TABLE sale_promotions (
  sale_uuid TEXT NOT NULL REFERENCES sales (uuid),
  position INTEGER NOT NULL,
  promotion_uuid TEXT NOT NULL,
  name TEXT NOT NULL,
  applications INTEGER NOT NULL,
  discount_cents INTEGER NOT NULL,
  PRIMARY KEY (sale_uuid, position)
);

ALTER TABLE sales ADD COLUMN promotion_discount_cents INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sale_lines ADD COLUMN promotion_discount_cents INTEGER NOT NULL DEFAULT 0;
