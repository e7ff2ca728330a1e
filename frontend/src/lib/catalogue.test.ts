// The texts of the item tiles and the rules for what the search field takes as a search.
import { describe, expect, test } from 'vitest';
import type { InCartQuantity } from './cart_lines';
import {
  categoryPath,
  inCartText,
  isSearchText,
  isStockLow,
  multiplierPrefix,
  stockText,
  tileLabel,
  type CatalogueCategory,
  type CatalogueListItem,
} from './catalogue';

function entry(fields: Partial<CatalogueListItem> = {}): CatalogueListItem {
  return {
    item_uuid: 'item-1',
    variant_uuid: null,
    name: 'Milk 500ml',
    sku: null,
    barcode: null,
    price_cents: 6500,
    category_name: null,
    image_url: null,
    unit_symbol: null,
    available_stock: '12.000',
    tracks_stock: true,
    is_service: false,
    age_restricted: false,
    package_items: [],
    ...fields,
  };
}

describe('multiplier prefix', () => {
  test.each([
    ['3*', { count: 3, rest: '' }],
    ['3*milk', { count: 3, rest: 'milk' }],
    ['9999*', { count: 9999, rest: '' }],
    ['0*', null],
    ['12345*', null],
    ['*3', null],
    ['milk', null],
  ])('%s', (text, expected) => {
    expect(multiplierPrefix(text)).toEqual(expected);
  });

  test.each([
    ['m', false],
    [' m ', false],
    ['mi', true],
    ['3*', false],
    ['3*milk', false],
    ['12345*', true],
  ])('"%s" searches: %s', (text, expected) => {
    expect(isSearchText(text)).toBe(expected);
  });
});

describe('stock text', () => {
  test.each([
    { name: 'a service shows none', fields: { is_service: true, available_stock: '-2.000' }, manager: true, text: '', low: false },
    { name: 'an untracked item', fields: { tracks_stock: false }, manager: false, text: 'Not tracked', low: false },
    { name: 'stock on hand', fields: { available_stock: '7.500' }, manager: false, text: '7.5 in stock', low: false },
    { name: 'no stock row', fields: { available_stock: null }, manager: true, text: 'Out of stock', low: true },
    { name: 'none left', fields: { available_stock: '0.000' }, manager: true, text: 'Out of stock', low: true },
    { name: 'below 0 for a manager', fields: { available_stock: '-2.000' }, manager: true, text: 'Out of stock (\u22122)', low: true },
    { name: 'below 0 for a cashier', fields: { available_stock: '-2.000' }, manager: false, text: 'Out of stock', low: true },
  ])('$name', ({ fields, manager, text, low }) => {
    expect(stockText(entry(fields), manager)).toBe(text);
    expect(isStockLow(entry(fields))).toBe(low);
  });
});

describe('in-cart text', () => {
  const presence = (fields: Partial<InCartQuantity>): InCartQuantity => ({
    quantityMilli: 2000,
    lineIndex: null,
    lineCount: 1,
    mixedUnits: false,
    ...fields,
  });

  test.each([
    { name: 'no presence', p: null, unit: 'kg', text: '' },
    { name: 'two units of one item', p: presence({ lineCount: 2, mixedUnits: true }), unit: 'kg', text: '2 lines in this sale' },
    { name: 'summed lines with the unit', p: presence({ quantityMilli: 1500, lineCount: 2 }), unit: 'kg', text: '1.5 kg in this sale' },
    { name: 'one line leaves the unit out', p: presence({ lineIndex: 0 }), unit: 'kg', text: '2 in this sale' },
    { name: 'no unit symbol', p: presence({ quantityMilli: 3000 }), unit: null, text: '3 in this sale' },
  ])('$name', ({ p, unit, text }) => {
    expect(inCartText(p, 'sale', unit)).toBe(text);
  });

  test('uses the business noun', () => {
    expect(inCartText(presence({}), 'visit', null)).toBe('2 in this visit');
  });
});

test('a tile label leaves empty parts out and names a sold-out item', () => {
  const parts = { name: 'Soda', soldOut: false, contents: '', price: 'KES 60', stock: '4 in stock', inCart: '' };
  expect(tileLabel(parts)).toBe('Add Soda, KES 60, 4 in stock');
  expect(tileLabel({ ...parts, soldOut: true, inCart: '1 in this sale' })).toBe(
    'Soda, sold out, KES 60, 4 in stock, 1 in this sale',
  );
});

describe('category path', () => {
  const category = (uuid: string, parent: string | null): CatalogueCategory => ({
    category_uuid: uuid,
    parent_uuid: parent,
    name: uuid,
    item_count: 1,
  });

  test('walks up to the top', () => {
    const all = [category('drinks', null), category('soda', 'drinks'), category('cola', 'soda')];
    expect(categoryPath(all, all[2]).map((c) => c.category_uuid)).toEqual(['cola', 'soda', 'drinks']);
  });

  test('stops at a parent that is not loaded and at a loop', () => {
    expect(categoryPath([category('soda', 'gone')], category('soda', 'gone')).length).toBe(1);
    const loop = [category('a', 'b'), category('b', 'a')];
    expect(categoryPath(loop, loop[0]).map((c) => c.category_uuid)).toEqual(['a', 'b']);
  });
});
