-- Which item each row of the search index belongs to. An item's rows are found through it, so new rows can
-- take ascending rowids, which the full-text index writes without flushing its pending terms on every row.
CREATE TABLE catalogue_search_owners (
  row_id INTEGER PRIMARY KEY,
  item_uuid TEXT NOT NULL
);
CREATE INDEX catalogue_search_owners_item ON catalogue_search_owners (item_uuid, row_id);

-- The rows written so far sit at scattered rowids: written again from 1 in their order, with their owners.
CREATE TABLE catalogue_search_moving AS
  SELECT rowid AS old_rowid, item_uuid, variant_uuid, name, sku, barcode, category_name FROM catalogue_search;
DELETE FROM catalogue_search;
INSERT INTO catalogue_search (rowid, item_uuid, variant_uuid, name, sku, barcode, category_name)
  SELECT row_number() OVER (ORDER BY old_rowid), item_uuid, variant_uuid, name, sku, barcode, category_name
  FROM catalogue_search_moving ORDER BY old_rowid;
INSERT INTO catalogue_search_owners (row_id, item_uuid) SELECT rowid, item_uuid FROM catalogue_search;
DROP TABLE catalogue_search_moving;
