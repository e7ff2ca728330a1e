// The catalogue as the grid commands answer it, and the texts the item tiles show for it.
import type { InCartQuantity } from './cart_lines';
import { formatQuantity, packageContents, parseQuantity, quantityFromMilli, type Noun, type PackageItem } from './format';

/** One entry of "all_items", "category_items" and "search_catalogue". */
export interface CatalogueListItem {
  item_uuid: string;
  variant_uuid: string | null;
  name: string;
  sku: string | null;
  barcode: string | null;
  price_cents: number;
  category_name: string | null;
  image_url: string | null;
  unit_symbol: string | null;
  /** Quantity text with three decimals; null when the item has no stock row. */
  available_stock: string | null;
  tracks_stock: boolean;
  is_service: boolean;
  age_restricted: boolean;
  package_items: PackageItem[];
}

/** One entry of "categories". */
export interface CatalogueCategory {
  category_uuid: string;
  parent_uuid: string | null;
  name: string;
  item_count: number;
}

export interface QuickKey {
  key_uuid: string;
  page: number;
  position: number;
  label: string;
  colour: string | null;
  item_uuid: string | null;
  variant_uuid: string | null;
  item_unit_uuid: string | null;
  category_uuid: string | null;
  price_cents: number | null;
  is_available: boolean;
  age_restricted: boolean;
  package_items: PackageItem[];
}

/** The answer of "quick_keys"; a till without a layout gets null, no keys and 0 pages. */
export interface QuickKeyLayout {
  layout_uuid: string | null;
  name: string;
  columns: number;
  pages: number;
  keys: QuickKey[];
}

export interface ItemUnitOption {
  item_unit_uuid: string | null;
  name: string;
  symbol: string;
  factor_milli: number;
  price_cents: number;
  allows_decimals: boolean;
  is_default: boolean;
}

/** The answer of "item_options". */
export interface ItemOptions {
  item_uuid: string;
  name: string;
  allows_decimals: boolean;
  sold_by_weight: boolean;
  priced_per_kg: boolean;
  units: ItemUnitOption[];
  variants: { variant_uuid: string; name: string; price_cents: number }[];
}

/** The number of a leading "3*" (1 to 4 digits, at least 1) and what follows the star; null when there is none. */
export function multiplierPrefix(text: string): { count: number; rest: string } | null {
  const match = /^(\d{1,4})\*(.*)$/s.exec(text);
  if (!match) return null;
  const count = Number(match[1]);
  return count >= 1 ? { count, rest: match[2] } : null;
}

/** Whether the text asks for a search: two characters or more that are not a bare or leading multiplier. */
export function isSearchText(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.length >= 2 && multiplierPrefix(trimmed) === null;
}

export function stockText(entry: CatalogueListItem, isManager: boolean): string {
  if (entry.is_service) return '';
  if (!entry.tracks_stock) return 'Not tracked';
  const stock = entry.available_stock ?? '0';
  const milli = parseQuantity(stock);
  if (milli > 0) return `${formatQuantity(stock)} in stock`;
  if (milli < 0 && isManager) return `Out of stock (${formatQuantity(stock)})`;
  return 'Out of stock';
}

export function isStockLow(entry: CatalogueListItem): boolean {
  return !entry.is_service && entry.tracks_stock && parseQuantity(entry.available_stock ?? '0') <= 0;
}

/** "2 lines in this sale" or "1.5 kg in this sale"; empty without a presence. */
export function inCartText(presence: InCartQuantity | null, noun: Noun, unitSymbol: string | null): string {
  if (presence === null) return '';
  if (presence.mixedUnits) return `${presence.lineCount} lines in this ${noun}`;
  const unit = unitSymbol && presence.lineIndex === null ? ` ${unitSymbol}` : '';
  return `${formatQuantity(quantityFromMilli(presence.quantityMilli))}${unit} in this ${noun}`;
}

/** The tap label of a tile: its parts joined by ", ", empty ones left out. */
export function tileLabel(parts: {
  name: string;
  soldOut: boolean;
  contents: string;
  price: string;
  stock: string;
  inCart: string;
}): string {
  const head = parts.soldOut ? `${parts.name}, sold out` : `Add ${parts.name}`;
  return [head, parts.contents, parts.price, parts.stock, parts.inCart].filter((part) => part !== '').join(', ');
}

export function contentsOf(entry: { package_items?: PackageItem[] | null }): string {
  return packageContents(entry.package_items);
}

/** The available keys of one page, by position. */
export function keysOfPage(layout: QuickKeyLayout | null, page: number): QuickKey[] {
  if (layout === null) return [];
  return layout.keys.filter((key) => key.page === page && key.is_available).sort((a, b) => a.position - b.position);
}

export function isCategoryKey(key: QuickKey): boolean {
  return key.category_uuid !== null && key.item_uuid === null;
}

/** The category, its parent, that one's parent ...; stops at a category met before or one not loaded. */
export function categoryPath(categories: readonly CatalogueCategory[], current: CatalogueCategory | null): CatalogueCategory[] {
  const byUuid = new Map(categories.map((category) => [category.category_uuid, category]));
  const path: CatalogueCategory[] = [];
  const seen = new Set<string>();
  let at: CatalogueCategory | undefined = current ?? undefined;
  while (at !== undefined && !seen.has(at.category_uuid)) {
    path.push(at);
    seen.add(at.category_uuid);
    at = at.parent_uuid === null ? undefined : byUuid.get(at.parent_uuid);
  }
  return path;
}

/** Where a view lies, for the direction its grid slides in from: quick buttons first, then the categories. */
export function viewPlace(
  view: { mode: 'keys'; page: number } | { mode: 'browse'; path: readonly CatalogueCategory[] },
  topLevel: readonly CatalogueCategory[],
): number[] {
  if (view.mode === 'keys') return [0, 0, view.page];
  if (view.path.length === 0) return [1, 0, 0];
  const top = view.path[view.path.length - 1];
  return [2 + topLevel.findIndex((category) => category.category_uuid === top.category_uuid), view.path.length, 0];
}
