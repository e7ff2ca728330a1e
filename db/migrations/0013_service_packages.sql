ALTER TABLE catalogue_items ADD COLUMN package_items TEXT NOT NULL DEFAULT '[]';
ALTER TABLE catalogue_items ADD COLUMN vehicle_prices TEXT NOT NULL DEFAULT '{}';
ALTER TABLE sale_lines ADD COLUMN package_items TEXT NOT NULL DEFAULT '[]';
ALTER TABLE tab_lines ADD COLUMN package_name TEXT;

-- Items gained their package contents and vehicle prices: fetch them again.
INSERT INTO local_settings (key, value, updated_at)
SELECT 'sync.refetch_entities', 'catalogue_item', 0
WHERE EXISTS (SELECT 1 FROM device_state WHERE id = 1 AND bootstrap_completed_at IS NOT NULL)
ON CONFLICT (key) DO UPDATE SET value = CASE
  WHEN value = '' THEN 'catalogue_item'
  WHEN instr(',' || value || ',', ',catalogue_item,') > 0 THEN value
  ELSE value || ',catalogue_item'
END;
