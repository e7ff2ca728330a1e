import { describe, expect, test } from 'vitest';
import { keyAction, keysText, noItemText, quantityCheck, saleShortcuts, voidQuestion, type KeyTarget } from './saleKeys';

const nowhere: KeyTarget = { field: null, value: '' };
const emptySearch: KeyTarget = { field: 'input', value: '' };
const typedSearch: KeyTarget = { field: 'input', value: 'mil' };
const note: KeyTarget = { field: 'textarea', value: '' };

describe('which keys act', () => {
  test.each([
    { key: 'F1', target: nowhere, action: 'help' },
    { key: 'F10', target: typedSearch, action: 'pay' },
    { key: 'F12', target: note, action: 'lock' },
    { key: 'F11', target: nowhere, action: null },
    { key: 'ArrowDown', target: typedSearch, action: 'select_next' },
    { key: 'ArrowUp', target: note, action: 'select_previous' },
    { key: 'Delete', target: nowhere, action: 'remove_line' },
    { key: 'Delete', target: emptySearch, action: 'remove_line' },
    { key: 'Delete', target: typedSearch, action: null },
    { key: 'Delete', target: note, action: null },
    { key: '+', target: emptySearch, action: 'quantity_up' },
    { key: '=', target: nowhere, action: 'quantity_up' },
    { key: '_', target: emptySearch, action: 'quantity_down' },
    { key: '-', target: typedSearch, action: null },
    { key: 'Escape', target: nowhere, action: 'close_dialog' },
    { key: 'Escape', target: emptySearch, action: null },
    { key: 'a', target: nowhere, action: null },
  ] as const)('$key in $target.field "$target.value" → $action', ({ key, target, action }) => {
    expect(keyAction(key, target)).toBe(action);
  });
});

describe('the shortcut table', () => {
  test.each([
    { keys: ['+', '='], text: '+' },
    { keys: ['-', '_'], text: '\u2212' },
    { keys: ['ArrowUp'], text: 'Up' },
    { keys: ['Escape'], text: 'Esc' },
    { keys: ['F1', 'F2'], text: 'F1 or F2' },
  ])('$keys read "$text"', ({ keys, text }) => {
    expect(keysText(keys)).toBe(text);
  });

  test.each([
    { noun: 'sale', returns: true, park: 'Suspend the sale', returnsLabel: 'Returns and voids' },
    { noun: 'visit', returns: false, park: 'Suspend the visit', returnsLabel: 'Void a visit' },
  ])('labels follow the noun "$noun" and the returns setting', ({ noun, returns, park, returnsLabel }) => {
    const labels = new Map(saleShortcuts(noun, returns, true).map((s) => [s.action, s.label]));
    expect(labels.get('park')).toBe(park);
    expect(labels.get('returns')).toBe(returnsLabel);
    expect(labels.get('recall')).toBe(`Resume a suspended ${noun}`);
  });

  test.each([
    { discounts: true, listed: true },
    { discounts: false, listed: false },
  ])('F4 is listed only where the business gives discounts ($discounts)', ({ discounts, listed }) => {
    const keys = saleShortcuts('sale', true, discounts).flatMap((s) => s.keys);
    expect(keys.includes('F4')).toBe(listed);
    expect(keys).toContain('F5');
  });
});

describe('texts of the checks', () => {
  test.each([
    { milli: 1000000, unit: 'pieces', text: null },
    { milli: 1001000, unit: 'pieces', text: 'Are you sure? 1,001 pieces' },
    { milli: 1200000, unit: 'kg', text: 'Are you sure? 1,200 kg' },
  ])('a quantity of $milli thousandths asks $text', ({ milli, unit, text }) => {
    expect(quantityCheck(milli, unit)?.text ?? null).toBe(text);
  });

  test.each([
    { count: 1, text: 'Remove all 1 line from the sale?' },
    { count: 3, text: 'Remove all 3 lines from the sale?' },
  ])('voiding $count lines asks "$text"', ({ count, text }) => {
    expect(voidQuestion('sale', count)).toMatchObject({ title: 'Void this sale', text, confirmLabel: 'Void the sale', tone: 'danger' });
  });

  test.each([
    { code: '123456', manager: false, text: 'No item with barcode 123456.' },
    { code: '123456', manager: true, text: 'No item with barcode 123456. Add it in the back office, then sync.' },
    { code: '12345', manager: false, text: null },
    { code: '12345a7', manager: false, text: null },
  ])('an unknown "$code" gives $text', ({ code, manager, text }) => {
    expect(noItemText(code, manager)).toBe(text);
  });
});
