-- A search breaks ties between equal scores by the item's sort_order, for active items only: this index
-- answers that from the item's uuid without reading the item's row.
CREATE INDEX catalogue_items_ranking ON catalogue_items (uuid, is_active, sort_order);
