ALTER TABLE customer_memberships ADD COLUMN plan_name TEXT;
ALTER TABLE customer_memberships ADD COLUMN grace_ends_at INTEGER;
ALTER TABLE customer_memberships ADD COLUMN points_multiplier REAL;
ALTER TABLE customer_memberships ADD COLUMN recent_uses TEXT NOT NULL DEFAULT '[]';
ALTER TABLE customer_memberships ADD COLUMN freezes TEXT NOT NULL DEFAULT '[]';
ALTER TABLE customer_memberships ADD COLUMN received_at INTEGER NOT NULL DEFAULT 0;

CREATE INDEX customer_memberships_received ON customer_memberships (received_at);
