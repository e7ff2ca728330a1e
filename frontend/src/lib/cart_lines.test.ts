import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  adoptPricedQuantities,
  allowsDecimals,
  buildQuantityIndex,
  defaultLineMeta,
  inCartQuantity,
  isDepositLine,
  isSavedCartDraft,
  isWeighedLine,
  lineKey,
  newLineUuid,
  sameJson,
  type CartLineFields,
  type LineMeta,
} from './cart_lines';

let nextLine = 1;
function line(
  itemUuid: string,
  quantity: string,
  extra: Partial<CartLineFields> & { variant?: string; unit?: string; source?: string } = {},
): CartLineFields {
  const { variant = null, unit = null, source = 'catalogue', ...rest } = extra;
  return {
    line_uuid: `line-${nextLine++}`,
    item: { source, item_uuid: itemUuid, variant_uuid: variant, item_unit_uuid: unit },
    quantity,
    ...rest,
  };
}

const weighedMeta: LineMeta = { ...defaultLineMeta, weighed: true };

describe('saved cart drafts', () => {
  test.each([
    { name: 'version 1 with a list of lines', value: { version: 1, cart: { lines: [] } }, saved: true },
    { name: 'version 2', value: { version: 2, cart: { lines: [] } }, saved: false },
    { name: 'version as text', value: { version: '1', cart: { lines: [] } }, saved: false },
    { name: 'lines missing', value: { version: 1, cart: {} }, saved: false },
    { name: 'lines not a list', value: { version: 1, cart: { lines: {} } }, saved: false },
    { name: 'cart missing', value: { version: 1 }, saved: false },
    { name: 'null', value: null, saved: false },
    { name: 'text', value: 'cart', saved: false },
  ])('$name', ({ value, saved }) => {
    expect(isSavedCartDraft(value)).toBe(saved);
  });
});

describe('line facts', () => {
  test('line keys leave empty places for a missing variant or unit', () => {
    expect(lineKey('i')).toBe('i||');
    expect(lineKey('i', null, 'u')).toBe('i||u');
    expect(lineKey('i', 'v', 'u')).toBe('i|v|u');
  });

  test.each([
    { name: 'no deposit link', line: line('i', '1.000'), deposit: false },
    { name: 'an empty deposit link', line: line('i', '1.000', { deposit_for_line_uuid: '' }), deposit: false },
    { name: 'a deposit link', line: line('i', '1.000', { deposit_for_line_uuid: 'line-x' }), deposit: true },
  ])('deposit line: $name', ({ line, deposit }) => {
    expect(isDepositLine(line)).toBe(deposit);
  });

  test.each([
    { name: 'a plain line', line: line('i', '1.250'), meta: undefined, weighed: false },
    { name: 'meta says weighed', line: line('i', '2.000'), meta: weighedMeta, weighed: true },
    { name: 'a scale label price', line: line('i', '1.000', { embedded_price_cents: 35000 }), meta: defaultLineMeta, weighed: true },
    { name: 'a zero label price', line: line('i', '1.000', { embedded_price_cents: 0 }), meta: undefined, weighed: false },
    { name: 'a scale reading', line: line('i', '1.000', { scale_reading_uuid: 'r1' }), meta: undefined, weighed: true },
  ])('weighed line: $name', ({ line, meta, weighed }) => {
    expect(isWeighedLine(line, meta)).toBe(weighed);
  });

  test('two values are the same only when their JSON texts are', () => {
    expect(sameJson({ a: 1, b: [1, 2] }, { a: 1, b: [1, 2] })).toBe(true);
    expect(sameJson({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(false);
    expect(sameJson({ a: 1 }, { a: 1, b: undefined })).toBe(true);
  });
});

describe('quantities already in the cart', () => {
  test.each<{
    name: string;
    lines: CartLineFields[];
    metas?: Record<string, LineMeta>;
    ask: [string | null, string?, string?];
    answer: ReturnType<typeof inCartQuantity>;
  }>([
    {
      name: 'one whole line can be edited at its position',
      lines: [line('other', '1.000'), line('soda', '3.000')],
      ask: ['soda'],
      answer: { quantityMilli: 3000, lineIndex: 1, lineCount: 1, mixedUnits: false },
    },
    {
      name: 'the same item twice with the same key has no single line',
      lines: [line('soda', '1.000'), line('soda', '2.000')],
      ask: ['soda'],
      answer: { quantityMilli: 3000, lineIndex: null, lineCount: 2, mixedUnits: false },
    },
    {
      name: 'one line of 1.250 kg alone has no editable line',
      lines: [line('rice', '1.250')],
      ask: ['rice'],
      answer: { quantityMilli: 1250, lineIndex: null, lineCount: 1, mixedUnits: false },
    },
    {
      name: 'a weighed line of a whole quantity has no editable line',
      lines: [line('rice', '2.000', { line_uuid: 'w' })],
      metas: { w: weighedMeta },
      ask: ['rice'],
      answer: { quantityMilli: 2000, lineIndex: null, lineCount: 1, mixedUnits: false },
    },
    {
      name: 'an item with and without a unit answers its total with mixed units',
      lines: [line('milk', '2.000', { unit: 'crate' }), line('milk', '1.000')],
      ask: ['milk', undefined, 'crate'],
      answer: { quantityMilli: 3000, lineIndex: null, lineCount: 2, mixedUnits: true },
    },
    {
      name: 'asking for a key the item is not held under answers the item total',
      lines: [line('shirt', '1.000', { variant: 'red' })],
      ask: ['shirt', 'blue'],
      answer: { quantityMilli: 1000, lineIndex: null, lineCount: 1, mixedUnits: false },
    },
    {
      name: 'a variant line is found under its own key',
      lines: [line('shirt', '1.000', { variant: 'red' })],
      ask: ['shirt', 'red'],
      answer: { quantityMilli: 1000, lineIndex: 0, lineCount: 1, mixedUnits: false },
    },
    {
      name: 'deposit lines do not count',
      lines: [line('soda', '2.000'), line('soda', '2.000', { deposit_for_line_uuid: 'line-x' })],
      ask: ['soda'],
      answer: { quantityMilli: 2000, lineIndex: 0, lineCount: 1, mixedUnits: false },
    },
    {
      name: 'an item only on a deposit line is not in the cart',
      lines: [line('bottle', '2.000', { deposit_for_line_uuid: 'line-x' })],
      ask: ['bottle'],
      answer: null,
    },
    {
      name: 'custom lines do not count',
      lines: [line('soda', '1.000', { source: 'custom' })],
      ask: ['soda'],
      answer: null,
    },
    {
      name: 'no item uuid',
      lines: [line('soda', '1.000')],
      ask: [null],
      answer: null,
    },
  ])('$name', ({ lines, metas, ask, answer }) => {
    const index = buildQuantityIndex(lines, metas ?? {});
    const [item, variant = null, unit = null] = ask;
    expect(inCartQuantity(index, item, variant, unit)).toEqual(answer);
  });

  test('an item keeps its line keys in the order first seen', () => {
    const index = buildQuantityIndex(
      [line('milk', '1.000', { unit: 'crate' }), line('milk', '1.000'), line('milk', '1.000', { unit: 'crate' })],
      {},
    );
    expect(index.items.get('milk')).toEqual({ quantityMilli: 3000, lineCount: 3, keys: ['milk||crate', 'milk||'] });
    expect(index.exact.get('milk||crate')).toEqual({ quantityMilli: 2000, lineIndex: null, lineCount: 2 });
  });
});

describe('decimal quantities', () => {
  const byWeight = { priced_per_kg: true, units: [{ item_unit_uuid: 'sack', allows_decimals: true }] };
  const withUnits = {
    priced_per_kg: false,
    units: [
      { item_unit_uuid: 'metre', allows_decimals: true },
      { item_unit_uuid: 'roll', allows_decimals: false },
    ],
  };
  const both = ['units_of_measure', 'exact_quantities'];

  test.each([
    { name: 'by weight, no unit, per-unit pricing on', item: byWeight, unit: null, caps: ['per_unit_pricing'], decimals: true },
    { name: 'by weight, no unit, per-unit pricing off', item: byWeight, unit: null, caps: both, decimals: false },
    { name: 'by weight with a unit chosen', item: byWeight, unit: 'sack', caps: ['per_unit_pricing', ...both], decimals: false },
    { name: 'a decimal unit with both capabilities', item: withUnits, unit: 'metre', caps: both, decimals: true },
    { name: 'a decimal unit without exact quantities', item: withUnits, unit: 'metre', caps: ['units_of_measure'], decimals: false },
    { name: 'a decimal unit without units of measure', item: withUnits, unit: 'metre', caps: ['exact_quantities'], decimals: false },
    { name: 'a whole unit', item: withUnits, unit: 'roll', caps: both, decimals: false },
    { name: 'a unit the item does not have', item: withUnits, unit: 'box', caps: both, decimals: false },
    { name: 'no unit chosen', item: withUnits, unit: null, caps: both, decimals: false },
    { name: 'an item without units', item: { priced_per_kg: false }, unit: 'metre', caps: both, decimals: false },
  ])('$name', ({ item, unit, caps, decimals }) => {
    expect(allowsDecimals(item, unit, caps)).toBe(decimals);
  });
});

describe('adopting priced quantities', () => {
  test('quantities equal in thousandths change nothing', () => {
    const lines = [line('soda', '2.000', { line_uuid: 'a', amount_cents: 200 })];
    expect(adoptPricedQuantities(lines, [{ line_uuid: 'a', quantity: '2' }])).toBeNull();
    expect(adoptPricedQuantities(lines, [{ line_uuid: 'a', quantity: 2 }])).toBeNull();
  });

  test('a priced line with another quantity replaces its line with a copy', () => {
    const lines = [
      line('soda', '1.000', { line_uuid: 'a', amount_cents: 100 }),
      line('rice', '1.000', { line_uuid: 'b', amount_cents: 12000 }),
      line('tea', '-1.000', { line_uuid: 'c', amount_cents: -5000 }),
    ];
    const before = structuredClone(lines);
    const adopted = adoptPricedQuantities(lines, [
      { line_uuid: 'b', quantity: '1.2345' },
      { line_uuid: 'c', quantity: '-1.5' },
    ]);
    expect(adopted?.map((l) => l.quantity)).toEqual(['1.000', '1.234', '-1.500']);
    expect(adopted?.[0]).toBe(lines[0]);
    expect(adopted?.[1]).toEqual({ ...lines[1], quantity: '1.234' });
    expect(lines).toEqual(before);
  });

  test.each([
    { name: 'a line without an amount', extra: {} },
    { name: 'a line with a zero amount', extra: { amount_cents: 0 } },
  ])('$name keeps its quantity', ({ extra }) => {
    const lines = [line('soda', '1.000', { line_uuid: 'a', ...extra })];
    expect(adoptPricedQuantities(lines, [{ line_uuid: 'a', quantity: '3.000' }])).toBeNull();
  });

  test('a line without a priced twin keeps its quantity', () => {
    const lines = [line('soda', '1.000', { line_uuid: 'a', amount_cents: 100 })];
    expect(adoptPricedQuantities(lines, [{ line_uuid: 'other', quantity: '3.000' }])).toBeNull();
  });
});

describe('new line identifiers', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function withRandomBytes(bytes: number[]) {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
      (array as unknown as Uint8Array).set(bytes);
      return array;
    });
  }

  test('the time comes first, then the random digits around the version and variant digits', () => {
    vi.useFakeTimers({ now: 0x0123456789ab });
    withRandomBytes([0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a]);
    expect(newLineUuid()).toBe('01234567-89ab-7010-a030-405060708090');
  });

  test.each([
    { fourth: 0x0, variant: '8' },
    { fourth: 0x5, variant: '9' },
    { fourth: 0xa, variant: 'a' },
    { fourth: 0xf, variant: 'b' },
  ])('the fourth random digit $fourth gives the variant digit $variant', ({ fourth, variant }) => {
    withRandomBytes([0xff, 0xf0 | fourth, 0, 0, 0, 0, 0, 0, 0, 0]);
    expect(newLineUuid()[19]).toBe(variant);
  });

  test('two identifiers in one millisecond share the time and differ in the random digits', () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 18, 6, 0) });
    const draw = vi.spyOn(crypto, 'getRandomValues');
    const first = newLineUuid();
    const second = newLineUuid();
    expect(draw).toHaveBeenCalledTimes(2);
    expect((draw.mock.calls[0][0] as Uint8Array).length).toBe(10);
    for (const uuid of [first, second]) {
      expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(uuid[14]).toBe('7');
    }
    const digits = (uuid: string) => uuid.replaceAll('-', '');
    expect(digits(first).slice(0, 12)).toBe(digits(second).slice(0, 12));
    expect(digits(first).slice(12)).not.toBe(digits(second).slice(12));
  });
});
