ALTER TABLE branches ADD COLUMN shared_bills INTEGER;

ALTER TABLE tabs ADD COLUMN server_version INTEGER;
ALTER TABLE tabs ADD COLUMN edited_at INTEGER;
ALTER TABLE tabs ADD COLUMN edited_via TEXT;
ALTER TABLE tabs ADD COLUMN edited_by_name TEXT;
ALTER TABLE tabs ADD COLUMN payment_hold TEXT;
ALTER TABLE tabs ADD COLUMN server_snapshot TEXT;
ALTER TABLE tabs ADD COLUMN server_snapshot_version INTEGER;
ALTER TABLE tabs ADD COLUMN paying_since INTEGER;
ALTER TABLE tabs ADD COLUMN conflict_kind TEXT;
ALTER TABLE tabs ADD COLUMN conflict_mutation_uuid TEXT;
ALTER TABLE tabs ADD COLUMN closed_unannounced INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN prompts_paid_cents INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN tip_cents INTEGER NOT NULL DEFAULT 0;

-- The back office holds each bill at its version less the tab changes it has not yet received.
-- A payload that is not JSON names no bill (json_extract would fail the whole migration on it).
WITH unsent AS (
  SELECT kind, CASE WHEN json_valid(payload) THEN payload END AS doc
  FROM outbox
  WHERE superseded_by IS NULL
    AND (status IN ('pending', 'sending') OR (status = 'held' AND last_error_code = 'waiting_for_dependency'))
  UNION ALL
  SELECT kind, CASE WHEN json_valid(payload) THEN payload END AS doc
  FROM deferred_mutations
),
tab_mutations AS (
  SELECT kind,
         json_extract(doc, '$.sale_uuid') AS sale_uuid,
         json_extract(doc, '$.from_sale_uuid') AS from_sale_uuid,
         json_extract(doc, '$.uuid') AS uuid
  FROM unsent
  WHERE substr(kind, 1, 4) = 'tab.' AND kind <> 'tab.ticket_reprinted'
)
UPDATE tabs SET server_version = tab_version - (
  SELECT count(*) FROM tab_mutations AS m
  WHERE m.sale_uuid = tabs.sale_uuid
     OR m.from_sale_uuid = tabs.sale_uuid
     OR (m.kind = 'tab.opened' AND m.uuid = tabs.sale_uuid)
);

CREATE TABLE orphaned_lines (
  line_uuid TEXT PRIMARY KEY,
  sale_uuid TEXT NOT NULL,
  mutation_uuid TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  resolved_at INTEGER
);
CREATE INDEX orphaned_lines_open ON orphaned_lines (resolved_at, sale_uuid);

ALTER TABLE tab_lines ADD COLUMN arrived_at INTEGER;
ALTER TABLE tab_tickets ADD COLUMN print_device_uuid TEXT;
ALTER TABLE tab_tickets ADD COLUMN ready_at INTEGER;

-- Branches gained the shared-bills switch and bills are now shared: fetch both again.
INSERT INTO local_settings (key, value, updated_at)
SELECT 'sync.refetch_entities', 'branch,tab', 0
WHERE EXISTS (SELECT 1 FROM device_state WHERE id = 1 AND bootstrap_completed_at IS NOT NULL)
ON CONFLICT (key) DO UPDATE SET value = CASE
  WHEN value = '' THEN 'branch,tab'
  WHEN instr(',' || value || ',', ',branch,') > 0 THEN value || ',tab'
  ELSE value || ',branch,tab'
END;
