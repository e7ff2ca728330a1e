import { describe, expect, test } from 'vitest';
import { dishOptions, optionGroup } from '../../lib/restaurant.fixture';
import { firstLacking, newDish, ruleText, seatNumbers, sheetTotal, tapOption, type Choices } from './dishOptions';

describe('a group\'s rule', () => {
  test.each([
    { min: 1, max: 1, text: 'Choose 1' },
    { min: 2, max: 2, text: 'Choose 2' },
    { min: 1, max: 3, text: 'Choose 1 to 3' },
    { min: 1, max: null, text: 'Choose at least 1' },
    { min: 0, max: 2, text: 'Up to 2' },
    { min: 0, max: null, text: 'Optional' },
    { min: 0, max: 0, text: 'Optional' },
  ])('min $min, max $max: "$text"', ({ min, max, text }) => {
    expect(ruleText({ min_select: min, max_select: max })).toBe(text);
  });
});

describe('tapping options', () => {
  const mods = ['a', 'b', 'c'].map((uuid) => ({ uuid, name: uuid, price_cents: 0, sold_out: false }));

  test.each([
    { name: 'one of one: a tap chooses', max: 1, chosen: [], tap: 'a', after: ['a'] },
    { name: 'one of one: a second tap replaces', max: 1, chosen: ['a'], tap: 'b', after: ['b'] },
    { name: 'a chosen option is unchosen', max: 1, chosen: ['a'], tap: 'a', after: [] },
    { name: 'up to two: a second is added', max: 2, chosen: ['a'], tap: 'b', after: ['a', 'b'] },
    { name: 'up to two: a third does nothing', max: 2, chosen: ['a', 'b'], tap: 'c', after: ['a', 'b'] },
    { name: 'up to two: a chosen one goes', max: 2, chosen: ['a', 'b'], tap: 'a', after: ['b'] },
    { name: 'no upper limit', max: null, chosen: ['a', 'b'], tap: 'c', after: ['a', 'b', 'c'] },
    { name: 'none may be chosen', max: 0, chosen: [], tap: 'a', after: [] },
  ])('$name', ({ max, chosen, tap, after }) => {
    const group = optionGroup({ max_select: max, modifiers: mods });
    expect(tapOption({ [group.uuid]: chosen }, group, tap)[group.uuid] ?? []).toEqual(after);
  });
});

describe('the dish the sheet hands on', () => {
  const sauce = optionGroup({ uuid: 'g-sauce', name: 'Sauce', min_select: 1, max_select: 1, modifiers: [
    { uuid: 'm-pili', name: 'Pilipili', price_cents: 0, sold_out: false },
    { uuid: 'm-garlic', name: 'Garlic', price_cents: 2000, sold_out: false },
  ] });
  const sides = optionGroup({ uuid: 'g-sides', name: 'Sides', min_select: 0, max_select: 2 });
  const dish = dishOptions({ price_cents: 500, groups: [sauce, sides] });

  test('the first group short of its minimum names the button', () => {
    expect(firstLacking(dish, {})?.name).toBe('Sauce');
    expect(firstLacking(dish, { 'g-sauce': ['m-pili'] })).toBeNull();
  });

  test.each([
    { name: '500 with options of 50 and 0, three of them', price: 500, choices: { 'g-sauce': ['m-pili'], 'g-sides': ['mod-chips'] }, howMany: 3, base: 500, modsAt: 50, total: 1650 },
    { name: 'a variant\'s own price', price: 500, choices: {}, howMany: 1, base: 700, modsAt: 50, total: 700 },
  ])('total of $name', ({ choices, howMany, base, modsAt, total }) => {
    const cheap = { ...dish, groups: [sauce, { ...sides, modifiers: sides.modifiers.map((m) => ({ ...m, price_cents: m.uuid === 'mod-chips' ? modsAt : 0 })) }] };
    expect(sheetTotal(cheap, choices as Choices, howMany, base)).toBe(total);
  });

  test('options come in the dish\'s group order, each once; course 1 and a blank note go as null', () => {
    const choices = { 'g-sides': ['mod-salad', 'mod-chips'], 'g-sauce': ['m-garlic'] };
    expect(newDish(dish, choices, { variantUuid: 'v-1', howMany: 2, seat: 3, course: 1, note: '   ' })).toEqual({
      item_uuid: 'item-burger',
      variant_uuid: 'v-1',
      quantity: 2,
      options: [
        { modifier_uuid: 'm-garlic', quantity: 1 },
        { modifier_uuid: 'mod-salad', quantity: 1 },
        { modifier_uuid: 'mod-chips', quantity: 1 },
      ],
      note: null,
      seat: 3,
      course: null,
    });
    expect(newDish(dish, {}, { variantUuid: null, howMany: 1, seat: null, course: 2, note: ' no onions ' })).toMatchObject({
      note: 'no onions',
      course: 2,
      seat: null,
    });
  });

  test.each([
    { covers: null, seats: 0 },
    { covers: 0, seats: 0 },
    { covers: 3, seats: 3 },
    { covers: 30, seats: 20 },
  ])('covers $covers give $seats seat tiles', ({ covers, seats }) => {
    expect(seatNumbers(covers)).toEqual(Array.from({ length: seats }, (_, i) => i + 1));
  });
});
