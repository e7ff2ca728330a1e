// Stateless helpers the sale cart and its screens use to reason about cart lines.
import { parseQuantity, quantityFromMilli } from './format';

/** The fields of a cart line read here; the cart store's lines carry more. */
export interface CartLineFields {
  line_uuid: string;
  item: {
    /** "catalogue" for a catalogue item; custom lines have other sources. */
    source: string;
    item_uuid?: string | null;
    variant_uuid?: string | null;
    item_unit_uuid?: string | null;
  };
  /** Wire quantity with three decimals. */
  quantity: string;
  amount_cents?: number | null;
  /** A price read from a scale label. */
  embedded_price_cents?: number | null;
  scale_reading_uuid?: string | null;
  /** Set on the bottle-deposit line that belongs to another line. */
  deposit_for_line_uuid?: string | null;
}

/** What the cart store knows about a line for the screen, keyed by `line_uuid`. */
export interface LineMeta {
  weighed: boolean;
  allowsDecimals: boolean;
  unitLabel: string | null;
  priceChanged: boolean;
  noLongerSold: boolean;
}

export const defaultLineMeta: Readonly<LineMeta> = Object.freeze({
  weighed: false,
  allowsDecimals: false,
  unitLabel: null,
  priceChanged: false,
  noLongerSold: false,
});

export interface ExactQuantity {
  quantityMilli: number;
  /** Position of the line when it is the only one of its key and a whole, unweighed quantity. */
  lineIndex: number | null;
  lineCount: number;
}

export interface ItemQuantity {
  quantityMilli: number;
  lineCount: number;
  /** Distinct line keys of the item, first seen first. */
  keys: string[];
}

export interface CartQuantityIndex {
  exact: Map<string, ExactQuantity>;
  items: Map<string, ItemQuantity>;
}

export interface InCartQuantity {
  quantityMilli: number;
  lineIndex: number | null;
  lineCount: number;
  mixedUnits: boolean;
}

export interface CatalogueItemUnits {
  priced_per_kg: boolean;
  units?: readonly { item_unit_uuid: string; allows_decimals: boolean }[] | null;
}

export interface PricedQuantity {
  line_uuid: string;
  quantity: string | number;
}

export function isSavedCartDraft(value: unknown): boolean {
  if (typeof value !== 'object' || value === null) return false;
  const draft = value as { version?: unknown; cart?: unknown };
  if (draft.version !== 1 || typeof draft.cart !== 'object' || draft.cart === null) return false;
  return Array.isArray((draft.cart as { lines?: unknown }).lines);
}

export function lineKey(itemUuid: string, variantUuid: string | null = null, unitUuid: string | null = null): string {
  return `${itemUuid}|${variantUuid ?? ''}|${unitUuid ?? ''}`;
}

export function isDepositLine(line: CartLineFields): boolean {
  return !!line.deposit_for_line_uuid;
}

export function isWeighedLine(line: CartLineFields, meta?: LineMeta | null): boolean {
  return !!meta?.weighed || !!line.embedded_price_cents || !!line.scale_reading_uuid;
}

export function buildQuantityIndex(
  lines: readonly CartLineFields[],
  metas: Readonly<Record<string, LineMeta | undefined>>,
): CartQuantityIndex {
  const exact = new Map<string, ExactQuantity>();
  const items = new Map<string, ItemQuantity>();
  lines.forEach((line, position) => {
    if (line.item.source !== 'catalogue' || isDepositLine(line)) return;
    const itemUuid = line.item.item_uuid ?? '';
    const key = lineKey(itemUuid, line.item.variant_uuid ?? null, line.item.item_unit_uuid ?? null);
    const q = parseQuantity(line.quantity);
    const whole = !isWeighedLine(line, metas[line.line_uuid]) && q % 1000 === 0;

    const byKey = exact.get(key);
    if (byKey === undefined) {
      exact.set(key, { quantityMilli: q, lineIndex: whole ? position : null, lineCount: 1 });
    } else {
      byKey.quantityMilli += q;
      byKey.lineIndex = null;
      byKey.lineCount += 1;
    }

    const byItem = items.get(itemUuid);
    if (byItem === undefined) {
      items.set(itemUuid, { quantityMilli: q, lineCount: 1, keys: [key] });
    } else {
      byItem.quantityMilli += q;
      byItem.lineCount += 1;
      if (!byItem.keys.includes(key)) byItem.keys.push(key);
    }
  });
  return { exact, items };
}

export function inCartQuantity(
  index: CartQuantityIndex,
  itemUuid: string | null | undefined,
  variantUuid: string | null = null,
  unitUuid: string | null = null,
): InCartQuantity | null {
  if (!itemUuid) return null;
  const item = index.items.get(itemUuid);
  if (item === undefined) return null;
  const e = index.exact.get(lineKey(itemUuid, variantUuid, unitUuid));
  // Every line of the item has this key.
  const all = e !== undefined && e.lineCount === item.lineCount;
  return {
    quantityMilli: all ? e.quantityMilli : item.quantityMilli,
    lineIndex: all && item.lineCount === 1 ? e.lineIndex : null,
    lineCount: item.lineCount,
    mixedUnits: item.keys.length > 1,
  };
}

export function allowsDecimals(
  item: CatalogueItemUnits,
  unitUuid: string | null,
  capabilities: readonly string[],
): boolean {
  if (item.priced_per_kg) return unitUuid === null && capabilities.includes('per_unit_pricing');
  const unit = unitUuid === null ? undefined : item.units?.find((u) => u.item_unit_uuid === unitUuid);
  return (
    !!unit?.allows_decimals && capabilities.includes('units_of_measure') && capabilities.includes('exact_quantities')
  );
}

/** Takes the quantities pricing sent back for lines that have an amount; null when nothing changed. */
export function adoptPricedQuantities<L extends CartLineFields>(
  lines: readonly L[],
  priced: readonly PricedQuantity[],
): L[] | null {
  const pricedByUuid = new Map<string, PricedQuantity>();
  for (const p of priced) if (!pricedByUuid.has(p.line_uuid)) pricedByUuid.set(p.line_uuid, p);
  let changed = false;
  const adopted = lines.map((line) => {
    if (!line.amount_cents) return line;
    const twin = pricedByUuid.get(line.line_uuid);
    if (twin === undefined) return line;
    const q = parseQuantity(twin.quantity);
    if (q === parseQuantity(line.quantity)) return line;
    changed = true;
    return { ...line, quantity: quantityFromMilli(q) };
  });
  return changed ? adopted : null;
}

/** Field order counts: the texts are compared as written. */
export function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** A version 7 UUID: the time in milliseconds, then ten random bytes with the version and variant digits set. */
export function newLineUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(10));
  const r = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const t = Date.now().toString(16).padStart(12, '0');
  const variant = ((parseInt(r[3], 16) & 3) | 8).toString(16);
  return `${t.slice(0, 8)}-${t.slice(8, 12)}-7${r.slice(0, 3)}-${variant}${r.slice(4, 7)}-${r.slice(7, 19)}`;
}
