// The sale screen's keys and the texts of its checks, apart from the screen so that they can be read and tested
// on their own.
import type { ConfirmOptions } from '../../lib/approvals.svelte';
import { formatCount, formatQuantity, quantityFromMilli } from '../../lib/format';

export type SaleAction =
  | 'help'
  | 'focus_search'
  | 'customer'
  | 'line_discount'
  | 'park'
  | 'recall'
  | 'returns'
  | 'cash'
  | 'x_report'
  | 'pay'
  | 'lock'
  | 'quantity_up'
  | 'quantity_down'
  | 'remove_line'
  | 'select_previous'
  | 'select_next'
  | 'close_dialog';

/** The entries of the sale screen's menu. */
export type MenuEntry = 'recall' | 'returns' | 'cash' | 'x_report' | 'close_shift' | 'sync' | 'help' | 'lock' | 'settings';

export interface SaleShortcut {
  action: SaleAction;
  keys: readonly string[];
  label: string;
}

/** The sale screen's keys with their labels for the business's noun and whether it takes returns; F4 only where
 *  the business gives discounts, since it does nothing elsewhere. */
export function saleShortcuts(noun: string, returnsAllowed: boolean, discountsAllowed: boolean): SaleShortcut[] {
  const all: SaleShortcut[] = [
    { action: 'help', keys: ['F1'], label: 'Help and shortcuts' },
    { action: 'focus_search', keys: ['F2'], label: 'Search items' },
    { action: 'customer', keys: ['F3'], label: 'Customer' },
    { action: 'line_discount', keys: ['F4'], label: 'Discount on the selected line' },
    { action: 'park', keys: ['F5'], label: `Suspend the ${noun}` },
    { action: 'recall', keys: ['F6'], label: `Resume a suspended ${noun}` },
    { action: 'returns', keys: ['F7'], label: returnsAllowed ? 'Returns and voids' : `Void a ${noun}` },
    { action: 'cash', keys: ['F8'], label: 'Cash in and out' },
    { action: 'x_report', keys: ['F9'], label: 'Shift summary' },
    { action: 'pay', keys: ['F10'], label: 'Pay (or Enter on an empty search)' },
    { action: 'lock', keys: ['F12'], label: 'Lock the till' },
    { action: 'quantity_up', keys: ['+', '='], label: 'Add one to the selected line' },
    { action: 'quantity_down', keys: ['-', '_'], label: 'Take one off the selected line' },
    { action: 'remove_line', keys: ['Delete'], label: 'Remove the selected line' },
    { action: 'select_previous', keys: ['ArrowUp'], label: 'Select the line above' },
    { action: 'select_next', keys: ['ArrowDown'], label: 'Select the line below' },
    { action: 'close_dialog', keys: ['Escape'], label: 'Close' },
  ];
  return discountsAllowed ? all : all.filter((shortcut) => shortcut.action !== 'line_discount');
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  Escape: 'Esc',
  '=': '+',
  '-': '\u2212',
  _: '\u2212',
};

/** The keys as the help shows them: by display name, each name once, joined with " or ". */
export function keysText(keys: readonly string[]): string {
  const names: string[] = [];
  for (const key of keys) {
    const name = Object.hasOwn(KEY_NAMES, key) ? KEY_NAMES[key] : key;
    if (!names.includes(name)) names.push(name);
  }
  return names.join(' or ');
}

/** The actions by key; the labels do not matter here. */
const ACTIONS_BY_KEY: ReadonlyMap<string, SaleAction> = new Map(
  saleShortcuts('sale', false, true).flatMap((shortcut) => shortcut.keys.map((key) => [key, shortcut.action] as const)),
);

/** Keys that act inside an empty one-line field. */
const EMPTY_FIELD_KEYS = new Set(['Delete', '+', '=', '-', '_']);

export interface KeyTarget {
  /** "input", "textarea" or anything else. */
  field: 'input' | 'textarea' | null;
  /** The field's text, when it is a field. */
  value: string;
}

/** The action of a key press on the sale screen, or null when the key does not act there. */
export function keyAction(key: string, target: KeyTarget): SaleAction | null {
  const action = ACTIONS_BY_KEY.get(key) ?? null;
  if (action === null || target.field === null) return action;
  if (/^F\d{1,2}$/.test(key)) return action;
  if (action === 'select_previous' || action === 'select_next') return action;
  if (target.field === 'input' && target.value === '' && EMPTY_FIELD_KEYS.has(key)) return action;
  return null;
}

/** Quantities above this many thousandths need a second look before they are added. */
export const QUANTITY_CHECK_MILLI = 1000000;

/** The confirmation for a very large quantity, or null when none is needed. */
export function quantityCheck(quantityMilli: number, unit: string): ConfirmOptions | null {
  if (quantityMilli <= QUANTITY_CHECK_MILLI) return null;
  return {
    title: 'Check the quantity',
    text: `Are you sure? ${formatQuantity(quantityFromMilli(quantityMilli))} ${unit}`,
    confirmLabel: 'Yes, add them',
    cancelLabel: 'No',
  };
}

export function ageCheckQuestion(minimumAge: unknown, names: readonly string[]): ConfirmOptions {
  const age = typeof minimumAge === 'number' && minimumAge > 0 ? minimumAge : 18;
  return { title: `Customer is ${age} or older?`, text: names.join(', '), confirmLabel: 'Yes', cancelLabel: 'No' };
}

export function voidQuestion(noun: string, lineCount: number): ConfirmOptions {
  return {
    title: `Void this ${noun}`,
    text: `Remove all ${formatCount(lineCount, 'line')} from the ${noun}?`,
    confirmLabel: `Void the ${noun}`,
    tone: 'danger',
  };
}

/** A cart open this long is recorded when it is cleared. */
export const LONG_OPEN_CART_MS = 600000;

/** The message for a code that matched nothing, or null when the text is not a barcode. */
export function noItemText(code: string, manager: boolean): string | null {
  if (!/^\d{6,}$/.test(code)) return null;
  return manager ? `No item with barcode ${code}. Add it in the back office, then sync.` : `No item with barcode ${code}.`;
}

/** Below this width one pane is shown at a time. */
export const NARROW_BELOW_PX = 1100;
