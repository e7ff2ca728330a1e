import { describe, expect, test } from 'vitest';
import { floorPlan, reservationView, restaurantView, tableView, tabSummary, waitlistEntry } from '../../lib/restaurant.fixture';
import { firstWord, formTitle, freeTables, occasionText, openTabInput, seatingCovers, typedCovers } from './openBill';

function seats(...counts: number[]) {
  return counts.map((n, i) => tableView({ uuid: `t${i}`, name: `S${n}-${i}`, seats: n }));
}

describe('the free tables offered', () => {
  test.each([
    { name: 'a party of 5 over 2, 4, 6, 8 seats', tables: seats(2, 4, 6, 8), party: 5, order: ['S6-2', 'S8-3', 'S2-0', 'S4-1'] },
    { name: 'a party of 5 over 8, 2, 6, 4 seats', tables: seats(8, 2, 6, 4), party: 5, order: ['S6-2', 'S8-0', 'S2-1', 'S4-3'] },
    { name: 'no party size: by seats, ties in floor order', tables: seats(6, 2, 4, 2), party: null, order: ['S2-1', 'S2-3', 'S4-2', 'S6-0'] },
  ])('$name', ({ tables, party, order }) => {
    const view = restaurantView({ floor_plans: [floorPlan({ tables: tables.slice(0, 2) }), floorPlan({ uuid: 'p2', tables: tables.slice(2) })] });
    expect(freeTables(view, party).map((t) => t.name)).toEqual(order);
  });

  test('tables with a bill are not offered', () => {
    const view = restaurantView({ floor_plans: [floorPlan({ tables: [tableView({ tab: tabSummary() }), tableView({ uuid: 't2', name: 'T2' })] })] });
    expect(freeTables(view, null).map((t) => t.name)).toEqual(['T2']);
    expect(freeTables(null, null)).toEqual([]);
  });
});

describe('the form\'s title and texts', () => {
  test.each([
    { name: 'a waiting party', args: ['dine_in', null, null, waitlistEntry()] as const, title: 'Seat Baraka Mwangi' },
    { name: 'a reservation without a table', args: ['dine_in', null, reservationView(), null] as const, title: 'Seat Amina Odhiambo' },
    { name: 'a reservation on its table', args: ['dine_in', tableView(), reservationView(), null] as const, title: 'Table T4' },
    { name: 'a table', args: ['dine_in', tableView(), null, null] as const, title: 'Table T4' },
    { name: 'a takeaway', args: ['takeaway', null, null, null] as const, title: 'New takeaway' },
    { name: 'a delivery', args: ['delivery', null, null, null] as const, title: 'New delivery' },
  ])('$name: "$title"', ({ args, title }) => {
    expect(formTitle(args[0], args[1], args[2], args[3])).toBe(title);
  });

  test.each([
    { birthday: true, occasion: 'anniversary', occasion_label: 'Anniversary', text: 'Birthday' },
    { birthday: true, occasion: 'birthday', occasion_label: '18th', text: '18th' },
    { birthday: true, occasion: 'birthday', occasion_label: null, text: 'Birthday' },
    { birthday: false, occasion: 'anniversary', occasion_label: 'Anniversary', text: 'Anniversary' },
    { birthday: false, occasion: null, occasion_label: null, text: null },
  ])('occasion $occasion, label $occasion_label, birthday $birthday: $text', ({ text, ...reservation }) => {
    expect(occasionText(reservation)).toBe(text);
  });

  test.each([
    { name: 'Amina Odhiambo', first: 'Amina' },
    { name: 'Juma', first: 'Juma' },
  ])('the first word of $name is $first', ({ name, first }) => {
    expect(firstWord(name)).toBe(first);
  });
});

describe('what the form sends', () => {
  const form = { orderType: 'dine_in' as const, table: tableView(), guests: '4', name: '', address: '', phone: '', riderUuid: null };

  test.each([
    { name: 'a table at its seats', fields: {}, input: { dining_table_uuid: 'table-4', covers: 4, tab_name: null } },
    { name: 'a table, guests cleared', fields: { guests: '' }, input: { covers: null } },
    { name: 'a table for none', fields: { guests: '0' }, input: { covers: 0 } },
    {
      name: 'a takeaway with a blank name and delivery fields',
      fields: { orderType: 'takeaway', table: null, guests: '', name: '  ', address: 'Ngong Road', phone: '0712', riderUuid: 'r' },
      input: { order_type: 'takeaway', dining_table_uuid: null, tab_name: null, delivery_address: null, delivery_phone: null, delivery_by_staff_uuid: null },
    },
    {
      name: 'a delivery without a phone or rider',
      fields: { orderType: 'delivery', table: null, guests: '', name: ' Otieno ', address: ' Ngong Road ', phone: ' ' },
      input: { tab_name: 'Otieno', delivery_address: 'Ngong Road', delivery_phone: null, delivery_by_staff_uuid: null },
    },
    {
      name: 'a delivery with a phone and rider',
      fields: { orderType: 'delivery', table: null, guests: '', address: 'Kilimani', phone: '0712 345678', riderUuid: 'staff-rider' },
      input: { delivery_phone: '0712 345678', delivery_by_staff_uuid: 'staff-rider' },
    },
  ])('$name', ({ fields, input }) => {
    expect(openTabInput({ ...form, ...fields } as typeof form)).toMatchObject(input);
  });

  test.each([
    { guests: '', plain: null, seating: null },
    { guests: '0', plain: 0, seating: null },
    { guests: '05', plain: 5, seating: 5 },
    { guests: '12', plain: 12, seating: 12 },
  ])('guests "$guests" send $plain on a plain bill and $seating when seating', ({ guests, plain, seating }) => {
    expect(typedCovers(guests)).toBe(plain);
    expect(seatingCovers(guests)).toBe(seating);
  });
});
