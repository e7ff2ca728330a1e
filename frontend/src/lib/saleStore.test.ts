import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { staffSession } from './appStore.fixture';
import type { Approval, Session } from './bridge';
import { PLUGIN_KEY_PREFIX } from './bridge/invoke';
import { useTransport, type Transport } from './bridge/transport';
import {
  SaleStore,
  isSaleSnapshot,
  plainPick,
  type Cart,
  type CartLine,
  type PriceCartReply,
} from './saleStore.svelte';

interface Call {
  command: string;
  args: Record<string, unknown>;
  answer: (value: unknown) => void;
  refuse: (value: unknown) => void;
}

/** A till whose "price_cart" answers only when the test says; other commands answer from `answers`. */
class HeldTill implements Transport {
  calls: Call[] = [];
  answers: Record<string, unknown> = {};

  invoke(key: string, args: Record<string, unknown>): Promise<unknown> {
    const command = key.slice(PLUGIN_KEY_PREFIX.length);
    return new Promise((answer, refuse) => {
      this.calls.push({ command, args: JSON.parse(JSON.stringify(args)), answer, refuse });
      if (command !== 'price_cart') {
        if (Object.hasOwn(this.answers, command)) answer(this.answers[command]);
        else refuse({ code: 'unknown', message: `${command} not answered` });
      }
    });
  }

  listen(): Promise<() => void> {
    return Promise.resolve(() => undefined);
  }

  pricings(): Call[] {
    return this.calls.filter((c) => c.command === 'price_cart');
  }

  /** The priced cart the core would answer for the cart of `call`. */
  static priced(call: Call, fields: Partial<PriceCartReply> = {}, unitPrice = 10000): PriceCartReply {
    const cart = call.args.cart as Cart;
    const lines = cart.lines.map((line) => ({
      line_uuid: line.line_uuid,
      name: `Item ${line.item.item_uuid ?? line.item.name}`,
      quantity: line.quantity,
      unit_price_cents: unitPrice,
      age_restricted: line.item.item_uuid === 'beer',
    }));
    return { priced: { lines, total_cents: lines.length * unitPrice }, points_estimate: null, aligned_cart: null, ...fields };
  }
}

let till: HeldTill;
let session: Session | null;
let capabilities: string[];
let store: SaleStore;

async function settle(): Promise<void> {
  for (let i = 0; i < 6; i++) await Promise.resolve();
}

/** Answers every open pricing as the core would, until none is left. */
async function priceAll(unitPrice = 10000, change: (reply: PriceCartReply) => void = () => undefined): Promise<void> {
  await settle();
  for (let open = till.pricings().filter(unanswered); open.length > 0; open = till.pricings().filter(unanswered)) {
    for (const call of open) {
      const reply = HeldTill.priced(call, {}, unitPrice);
      change(reply);
      answer(call, reply);
    }
    await settle();
  }
}

const answered = new WeakSet<Call>();
function unanswered(call: Call): boolean {
  return !answered.has(call);
}
function answer(call: Call, reply: unknown): void {
  answered.add(call);
  call.answer(reply);
}
function refuse(call: Call, code: string): void {
  answered.add(call);
  call.refuse({ code, message: code, detail: {} });
}

function depositFor(line: CartLine, uuid = `${line.line_uuid}-deposit`): CartLine {
  return {
    line_uuid: uuid,
    item: { source: 'catalogue', item_uuid: 'deposit', variant_uuid: null, item_unit_uuid: null },
    quantity: line.quantity,
    deposit_for_line_uuid: line.line_uuid,
  };
}

/** Gives the line at `index` a deposit line right after it, as an aligned cart from the core would. */
function withDeposit(index: number): void {
  const lines = [...store.lines];
  lines.splice(index + 1, 0, depositFor(lines[index]));
  store.lines = lines;
}

function quantities(): string[] {
  return store.lines.map((line) => `${line.item.item_uuid}:${line.quantity}`);
}

beforeEach(() => {
  till = new HeldTill();
  useTransport(till);
  session = staffSession();
  capabilities = [];
  store = new SaleStore(
    () => session,
    () => capabilities,
  );
});

afterEach(() => {
  useTransport(null);
});

describe('adding the same item again', () => {
  test.each([
    { name: 'twice in a row gives one line of 2', adds: [plainPick('bread'), plainPick('bread')], lines: ['bread:2.000'] },
    {
      name: 'A, B, A gives three lines',
      adds: [plainPick('bread'), plainPick('milk'), plainPick('bread')],
      lines: ['bread:1.000', 'milk:1.000', 'bread:1.000'],
    },
    {
      name: 'a multiplier adds its quantity',
      adds: [plainPick('bread'), plainPick('bread', { quantityMilli: 3000 })],
      lines: ['bread:4.000'],
    },
    {
      name: 'another variant is a line of its own',
      adds: [plainPick('soda', { variantUuid: 'small' }), plainPick('soda', { variantUuid: 'large' })],
      lines: ['soda:1.000', 'soda:1.000'],
    },
    {
      name: 'another unit is a line of its own',
      adds: [plainPick('eggs'), plainPick('eggs', { itemUnitUuid: 'tray' })],
      lines: ['eggs:1.000', 'eggs:1.000'],
    },
    {
      name: 'a weighed line never takes more',
      adds: [plainPick('meat', { quantityMilli: 750, weighed: true }), plainPick('meat')],
      lines: ['meat:0.750', 'meat:1.000'],
    },
    {
      name: 'a weighed input never merges',
      adds: [plainPick('meat'), plainPick('meat', { quantityMilli: 750, weighed: true })],
      lines: ['meat:1.000', 'meat:0.750'],
    },
    {
      name: 'a scale label never merges',
      adds: [plainPick('meat', { embeddedPriceCents: 45000 }), plainPick('meat', { embeddedPriceCents: 45000 })],
      lines: ['meat:1.000', 'meat:1.000'],
    },
    {
      name: 'a scale reading never merges',
      adds: [plainPick('meat'), plainPick('meat', { scaleReadingUuid: 'reading-1' })],
      lines: ['meat:1.000', 'meat:1.000'],
    },
  ])('$name', ({ adds, lines }) => {
    for (const add of adds) store.addCatalogue(add);
    expect(quantities()).toEqual(lines);
    expect(store.selected).toBe(lines.length - 1);
  });

  test('a line followed by its deposit line still takes a repeated scan', () => {
    store.addCatalogue(plainPick('soda'));
    withDeposit(0);
    expect(store.addCatalogue(plainPick('soda'))).toBe(0);
    expect(quantities()).toEqual(['soda:2.000', 'deposit:1.000']);
  });

  test('a line with a price override or sold by amount takes no more', () => {
    store.addCatalogue(plainPick('sugar'));
    store.setPriceOverride(0, 9000, 'Damaged');
    store.addCatalogue(plainPick('sugar'));
    store.setAmount(1, 5000);
    store.addCatalogue(plainPick('sugar'));
    expect(store.lines).toHaveLength(3);
  });

  test('the first thing added marks the start once', () => {
    expect(store.startedAt).toBeNull();
    store.addCatalogue(plainPick('bread'));
    const started = store.startedAt;
    expect(started).not.toBeNull();
    store.addCustom('  Gift wrap ', 5000, 1000, null);
    expect(store.startedAt).toBe(started);
    expect(store.lines[1].item).toEqual({ source: 'custom', name: 'Gift wrap', tax_code: null });
    expect(store.lines[1].unit_price_override_cents).toBe(5000);
  });
});

describe('counting items', () => {
  test.each([
    { name: '3 × bread and 0.750 kg of meat', lines: [['bread', 3000], ['meat', 750]], count: 4 },
    { name: 'an empty cart', lines: [], count: 0 },
    { name: '1.5 kg counts as one', lines: [['rice', 1500]], count: 1 },
  ] as { name: string; lines: [string, number][]; count: number }[])('$name gives $count', ({ lines, count }) => {
    for (const [item, milli] of lines) store.addCatalogue(plainPick(item, { quantityMilli: milli, weighed: milli % 1000 !== 0 }));
    expect(store.itemCount).toBe(count);
  });

  test('deposit lines are not counted', () => {
    store.addCatalogue(plainPick('soda', { quantityMilli: 2000 }));
    withDeposit(0);
    expect(store.itemCount).toBe(2);
  });
});

describe('changing a line', () => {
  test.each([
    { name: '1.5 to a unit without decimals gives 2', milli: 1500, decimals: false, quantity: '2.000' },
    { name: '0.4 to a unit without decimals gives 1', milli: 400, decimals: false, quantity: '1.000' },
    { name: '2.5 to a unit without decimals gives 3', milli: 2500, decimals: false, quantity: '3.000' },
    { name: '1.5 to a unit with decimals stays', milli: 1500, decimals: true, quantity: '1.500' },
  ])('changing the unit: $name', ({ milli, decimals, quantity }) => {
    store.addCatalogue(plainPick('rice', { quantityMilli: milli, allowsDecimals: true }));
    store.setUnit(0, 'bag', 'bag', decimals);
    expect(store.lines[0].quantity).toBe(quantity);
    expect(store.lines[0].item.item_unit_uuid).toBe('bag');
    expect(store.lineMeta(0)).toMatchObject({ unitLabel: 'bag', allowsDecimals: decimals });
  });

  test('a fixed line keeps its quantity, unit and amount', () => {
    store.addCatalogue(plainPick('meat', { quantityMilli: 750, weighed: true }));
    store.setQuantity(0, 2000);
    store.step(0, 1);
    store.setAmount(0, 5000);
    store.setUnit(0, 'kg', 'kg', true);
    expect(store.lines[0]).toMatchObject({ quantity: '0.750', item: { item_unit_uuid: null } });
    expect(store.lines[0].amount_cents).toBeUndefined();
  });

  test.each([
    { name: 'a quantity of 0', change: (s: SaleStore) => s.setQuantity(0, 0) },
    { name: 'a negative amount', change: (s: SaleStore) => s.setAmount(0, -5) },
    { name: 'a line that is not there', change: (s: SaleStore) => s.setQuantity(5, 2000) },
    { name: 'the deposit line', change: (s: SaleStore) => s.setQuantity(1, 2000) },
  ])('$name changes nothing', ({ change }) => {
    store.addCatalogue(plainPick('soda'));
    withDeposit(0);
    const before = JSON.stringify(store.lines);
    change(store);
    expect(JSON.stringify(store.lines)).toBe(before);
  });

  test('a quantity clears the amount the line was sold for', () => {
    store.addCatalogue(plainPick('sugar'));
    store.setAmount(0, 5000);
    store.setQuantity(0, 2000);
    expect(store.lines[0].amount_cents).toBeUndefined();
    expect(store.lines[0].quantity).toBe('2.000');
  });

  test.each([
    { name: 'an amount', args: [1000, 'Damaged', null], fields: { discount_cents: 1000, discount_basis_points: null } },
    { name: 'a negative amount as 0', args: [-5, null, null], fields: { discount_cents: 0, discount_basis_points: null } },
    { name: 'a percentage', args: [1000, 'Loyal', 500], fields: { discount_cents: 0, discount_basis_points: 500 } },
  ] as const)('a line discount of $name', ({ args, fields }) => {
    store.addCatalogue(plainPick('bread'));
    store.setLineDiscount(0, args[0], args[1], args[2]);
    expect(store.lines[0]).toMatchObject({ ...fields, discount_reason: args[1] });
  });

  test('a price override keeps the earlier reason when none is given', () => {
    store.addCatalogue(plainPick('bread'));
    store.setLineDiscount(0, 500, 'Damaged');
    store.setPriceOverride(0, 8000, null);
    expect(store.lines[0]).toMatchObject({ unit_price_override_cents: 8000, discount_reason: 'Damaged' });
    store.setPriceOverride(0, null, 'Manager price');
    expect(store.lines[0]).toMatchObject({ unit_price_override_cents: null, discount_reason: 'Manager price' });
  });
});

describe('removing lines', () => {
  function threeLinesWithRewards(): void {
    store.addCatalogue(plainPick('soda'));
    withDeposit(0);
    store.addCatalogue(plainPick('bread'));
    store.addCatalogue(plainPick('milk'));
    store.redemptions = [
      { reward_uuid: 'r-soda', line_index: 0 },
      { reward_uuid: 'r-sale', line_index: null },
      { reward_uuid: 'r-milk', line_index: 3 },
    ];
  }

  test('stepping a quantity of 1 down removes the line with its deposit lines and moves the rewards', () => {
    threeLinesWithRewards();
    const sodaUuid = store.lines[0].line_uuid;
    store.step(0, -1);
    expect(quantities()).toEqual(['bread:1.000', 'milk:1.000']);
    expect(store.meta[sodaUuid]).toBeUndefined();
    expect(store.redemptions).toEqual([
      { reward_uuid: 'r-sale', line_index: null },
      { reward_uuid: 'r-milk', line_index: 1 },
    ]);
  });

  test.each([
    { name: 'the selected line selects the line that took its place', selected: 2, remove: [2], after: 2 },
    { name: 'the last line selects the new last line', selected: 3, remove: [3], after: 2 },
    { name: 'another line keeps the selection on its line', selected: 3, remove: [0], after: 1 },
    { name: 'every line leaves nothing selected', selected: 2, remove: [0, 2, 3], after: null },
    { name: 'with nothing selected nothing is selected', selected: null, remove: [2], after: null },
  ])('removing $name', ({ selected, remove, after }) => {
    threeLinesWithRewards();
    store.selected = selected;
    store.removeAll(remove);
    expect(store.selected).toBe(after);
  });

  test('landing on a deposit line moves the selection up past it', () => {
    store.addCatalogue(plainPick('soda'));
    withDeposit(0);
    store.addCatalogue(plainPick('bread'));
    store.remove(2);
    expect(store.selected).toBe(0);
  });

  test('removing only deposit lines does nothing and does not price', async () => {
    store.addCatalogue(plainPick('soda'));
    withDeposit(0);
    await priceAll();
    const calls = till.pricings().length;
    store.removeAll([1, 7]);
    await settle();
    expect(store.lines).toHaveLength(2);
    expect(till.pricings()).toHaveLength(calls);
  });
});

describe('selecting', () => {
  test.each([
    { name: '+1 from nothing selects the first', from: null, delta: 1, to: 0 },
    { name: '-1 from nothing selects the last', from: null, delta: -1, to: 3 },
    { name: 'down skips the deposit line', from: 0, delta: 1, to: 2 },
    { name: 'up skips the deposit line', from: 2, delta: -1, to: 0 },
    { name: 'down stops at the last', from: 3, delta: 1, to: 3 },
    { name: 'up stops at the first', from: 0, delta: -1, to: 0 },
  ])('$name', ({ from, delta, to }) => {
    store.addCatalogue(plainPick('soda'));
    withDeposit(0);
    store.addCatalogue(plainPick('bread'));
    store.addCatalogue(plainPick('milk'));
    store.selected = from;
    store.select(delta);
    expect(store.selected).toBe(to);
  });

  test('with no lines the selection is emptied', () => {
    store.selected = 4;
    store.select(1);
    expect(store.selected).toBeNull();
  });
});

describe('pricing', () => {
  test('five changes during one call give exactly one more call', async () => {
    store.addCatalogue(plainPick('bread'));
    expect(till.pricings()).toHaveLength(1);
    for (let i = 0; i < 5; i++) store.addCatalogue(plainPick('bread'));
    expect(till.pricings()).toHaveLength(1);
    answer(till.pricings()[0], HeldTill.priced(till.pricings()[0]));
    await settle();
    expect(till.pricings()).toHaveLength(2);
    expect((till.pricings()[1].args.cart as Cart).lines[0].quantity).toBe('6.000');
    answer(till.pricings()[1], HeldTill.priced(till.pricings()[1]));
    await settle();
    expect(till.pricings()).toHaveLength(2);
    expect(store.pricing).toBe(false);
    expect(store.pending).toBeNull();
  });

  test('the session, the cart and the approvals are sent', async () => {
    const approval: Approval = {
      approval_uuid: 'a-1',
      manager_staff_uuid: 'm-1',
      manager_name: 'Achieng',
      permission: 'tenant.staff.activity.view',
      approved_at: 1,
    };
    store.addApproval(approval);
    store.addCatalogue(plainPick('bread', { scannedBarcode: '5000001' }));
    await priceAll();
    const call = till.pricings().at(-1)!;
    expect(call.args.session).toEqual(session);
    expect(call.args.approvals).toEqual([approval]);
    expect(Object.keys(call.args.cart as object)).toEqual([
      'lines',
      'sale_discount_cents',
      'sale_discount_basis_points',
      'sale_discount_reason',
      'customer_uuid',
      'redemptions',
      'catalogue_seq',
      'billing_account_uuid',
      'age_check',
      'birthday_treat',
    ]);
    expect(Object.keys((call.args.cart as Cart).lines[0])).toEqual([
      'line_uuid',
      'item',
      'quantity',
      'unit_price_override_cents',
      'embedded_price_cents',
      'discount_cents',
      'discount_reason',
      'apply_membership',
      'scanned_barcode',
      'note',
      'scale_reading_uuid',
    ]);
    expect(store.totalCents).toBe(10000);
  });

  test.each([
    { name: 'nobody signed in', signedIn: false },
    { name: 'an empty cart without rewards', signedIn: true },
  ])('with $name nothing is sent and the pricing is emptied', async ({ signedIn }) => {
    store.addCatalogue(plainPick('bread'));
    await priceAll();
    expect(store.priced).not.toBeNull();
    if (signedIn) store.remove(0);
    else {
      session = null;
      store.step(0, 1);
    }
    await settle();
    expect(till.pricings()).toHaveLength(1);
    expect(store.priced).toBeNull();
    expect(store.pricingError).toBeNull();
  });

  test('a failure keeps the previous totals and the next success clears the error', async () => {
    store.addCatalogue(plainPick('bread'));
    await priceAll();
    store.setLineDiscount(0, 999999, 'Damaged');
    refuse(till.pricings()[1], 'line_discount_out_of_range');
    await settle();
    expect(store.pricingError?.code).toBe('line_discount_out_of_range');
    expect(store.totalCents).toBe(10000);
    expect(store.pricing).toBe(false);
    store.setLineDiscount(0, 100, 'Damaged');
    await priceAll(9000);
    expect(store.pricingError).toBeNull();
    expect(store.totalCents).toBe(9000);
  });

  test('an aligned cart replaces the lines, keeps their facts by uuid and the selection by uuid', async () => {
    store.addCatalogue(plainPick('soda', { unitLabel: 'crate' }));
    store.addCatalogue(plainPick('bread'));
    store.selected = 0;
    const call = till.pricings()[0];
    const sent = (call.args.cart as Cart).lines;
    // The core puts the deposit line after the soda.
    const aligned = { ...(call.args.cart as Cart), lines: [sent[0], depositFor(sent[0]), sent[1]] };
    // The second add was queued, so the first answer is stale: the aligned cart is dropped and priced again.
    answer(call, HeldTill.priced(call, { aligned_cart: aligned }));
    await settle();
    expect(store.lines).toHaveLength(2);
    const second = till.pricings()[1];
    const sentNow = (second.args.cart as Cart).lines;
    answer(second, HeldTill.priced(second, {
      aligned_cart: { ...(second.args.cart as Cart), lines: [sentNow[0], depositFor(sentNow[0]), sentNow[1]] },
    }));
    await settle();
    expect(quantities()).toEqual(['soda:1.000', 'deposit:1.000', 'bread:1.000']);
    expect(store.lineMeta(0).unitLabel).toBe('crate');
    expect(store.lineMeta(1)).toEqual({ weighed: false, allowsDecimals: false, unitLabel: null, priceChanged: false, noLongerSold: false });
    expect(store.selected).toBe(0);
    expect(store.priced?.aligned_cart).toBeNull();
  });

  test('a stale answer without an aligned cart is shown until the queued run replaces it', async () => {
    store.addCatalogue(plainPick('bread'));
    store.addCatalogue(plainPick('milk'));
    answer(till.pricings()[0], HeldTill.priced(till.pricings()[0], {}, 5000));
    await settle();
    expect(store.totalCents).toBe(5000);
    expect(till.pricings()).toHaveLength(2);
    answer(till.pricings()[1], HeldTill.priced(till.pricings()[1], {}, 5000));
    await settle();
    expect(store.totalCents).toBe(10000);
  });

  test('an answer that comes after the cart was reset is not taken', async () => {
    store.addCatalogue(plainPick('bread'));
    store.reset();
    answer(till.pricings()[0], HeldTill.priced(till.pricings()[0]));
    await settle();
    expect(store.priced).toBeNull();
    expect(store.isEmpty).toBe(true);
  });

  test('a line sold by amount takes the quantity pricing worked out', async () => {
    store.addCatalogue(plainPick('sugar'));
    store.setAmount(0, 5000);
    await priceAll(10000, (reply) => (reply.priced.lines[0].quantity = '0.333'));
    expect(store.lines[0].quantity).toBe('0.333');
    expect(store.lineQuantity(0)).toBe('0.333');
    expect(store.lines[0].amount_cents).toBe(5000);
  });

  test('a typed-weight approval is kept without pricing; another replaces its permission and prices', async () => {
    store.addCatalogue(plainPick('bread'));
    await priceAll();
    const approval = (permission: string, uuid: string): Approval => ({
      approval_uuid: uuid,
      manager_staff_uuid: 'm-1',
      manager_name: 'Achieng',
      permission,
      approved_at: 1,
    });
    store.addApproval(approval('tenant.pos.weights.type_in', 'w-1'));
    await settle();
    expect(till.pricings()).toHaveLength(1);
    store.addApproval(approval('tenant.staff.activity.view', 'p-1'));
    store.addApproval(approval('tenant.staff.activity.view', 'p-2'));
    await priceAll();
    expect(store.approvals.map((a) => a.approval_uuid)).toEqual(['w-1', 'p-2']);
    expect(till.pricings()).toHaveLength(3);
  });

  test('updating prices marks the lines whose unit price changed', async () => {
    store.addCatalogue(plainPick('bread'));
    store.addCatalogue(plainPick('milk'));
    await priceAll();
    store.pricesChanged = true;
    const updating = store.updatePrices();
    const call = till.pricings().at(-1)!;
    const reply = HeldTill.priced(call);
    reply.priced.lines[1].unit_price_cents = 12000;
    answer(call, reply);
    await updating;
    expect(store.pricesChanged).toBe(false);
    expect([store.lineMeta(0).priceChanged, store.lineMeta(1).priceChanged]).toEqual([false, true]);
  });
});

describe('age check', () => {
  test('is needed once a priced line is age restricted, until it is confirmed', async () => {
    store.addCatalogue(plainPick('bread'));
    await priceAll();
    expect(store.needsAgeCheck).toBe(false);
    store.addCatalogue(plainPick('beer'));
    await priceAll();
    expect(store.needsAgeCheck).toBe(true);
    store.confirmAge('staff-1');
    expect(store.needsAgeCheck).toBe(false);
    expect(store.cart().age_check?.confirmed_by_staff_uuid).toBe('staff-1');
  });
});

describe('customer', () => {
  test('keeps only the redemptions of the new customer’s rewards, and none without one', async () => {
    till.answers.birthday_treat_for = null;
    store.addCatalogue(plainPick('bread'));
    store.redemptions = [
      { reward_uuid: 'r-1', line_index: 0 },
      { reward_uuid: 'r-2', line_index: null },
    ];
    store.setCustomer({ customer_uuid: 'c-1', rewards: [{ reward_uuid: 'r-2' }] });
    expect(store.redemptions).toEqual([{ reward_uuid: 'r-2', line_index: null }]);
    expect(store.cart().customer_uuid).toBe('c-1');
    store.setCustomer(null);
    expect(store.redemptions).toEqual([]);
  });

  test('a treat offer that answers after the customer changed is not taken', async () => {
    const offer = { grant_uuid: 'g-1', customer_uuid: 'c-1', description: 'Free cake', kind: 'free_item',
      percent_off: null, item_uuid: 'cake', item_name: 'Cake', valid_to: '2026-12-31' };
    till.answers.birthday_treat_for = offer;
    store.setCustomer({ customer_uuid: 'c-1' });
    store.setCustomer({ customer_uuid: 'c-2' });
    store.customer = { customer_uuid: 'c-2' };
    await settle();
    expect(store.treatOffer).toEqual(offer);
    store.setCustomer({ customer_uuid: 'c-1' });
    store.setCustomer(null);
    await settle();
    expect(store.treatOffer).toBeNull();
  });

  test('a free-item treat adds its item once and is kept in the cart', async () => {
    till.answers.birthday_treat_for = { grant_uuid: 'g-1', customer_uuid: 'c-1', description: 'Free cake',
      kind: 'free_item', percent_off: null, item_uuid: 'cake', item_name: 'Cake', valid_to: '2026-12-31' };
    store.setCustomer({ customer_uuid: 'c-1' });
    await settle();
    store.useBirthdayTreat();
    store.useBirthdayTreat();
    expect(quantities()).toEqual(['cake:1.000']);
    expect(store.cart().birthday_treat).toEqual({ grant_uuid: 'g-1', description: 'Free cake',
      kind: { kind: 'free_item', catalogue_item_uuid: 'cake' }, free_line_uuid: null });
    store.removeBirthdayTreat();
    expect(store.birthdayTreat).toBeNull();
    expect(store.lines).toHaveLength(1);
  });
});

describe('decimal quantities', () => {
  const perKg = { priced_per_kg: true, units: [] };
  test.each([
    { name: 'per kg with per-unit pricing', options: perKg, caps: ['per_unit_pricing'], answer: true },
    { name: 'per kg without per-unit pricing', options: perKg, caps: [], answer: false },
    { name: 'a unit without decimals', options: { priced_per_kg: false, units: [] }, caps: ['units_of_measure', 'exact_quantities'], answer: false },
    { name: 'no answer keeps the recorded fact', options: undefined, caps: [], answer: true },
  ])('$name: $answer', async ({ options, caps, answer }) => {
    capabilities = caps;
    if (options) till.answers.item_options = options;
    store.addCatalogue(plainPick('rice', { allowsDecimals: true }));
    if (options) store.meta = { [store.lines[0].line_uuid]: { ...store.lineMeta(0), allowsDecimals: !answer } };
    expect(await store.decimalsFor(0)).toBe(answer);
    expect(store.lineMeta(0).allowsDecimals).toBe(answer);
  });

  test('an answer for a line that left the cart is not recorded', async () => {
    till.answers.item_options = { priced_per_kg: true, units: [] };
    capabilities = ['per_unit_pricing'];
    store.addCatalogue(plainPick('rice'));
    const uuid = store.lines[0].line_uuid;
    const asking = store.decimalsFor(0);
    store.remove(0);
    expect(await asking).toBe(true);
    expect(store.meta[uuid]).toBeUndefined();
  });
});

describe('keeping the sale', () => {
  test('a snapshot restores the same sale', async () => {
    till.answers.birthday_treat_for = null;
    store.addCatalogue(plainPick('rice', { quantityMilli: 1500, weighed: true, allowsDecimals: true }));
    store.addCatalogue(plainPick('bread'));
    store.setSaleDiscount(500, 'Regular');
    store.setCustomer({ customer_uuid: 'c-1', rewards: [] });
    store.billingAccountUuid = 'acct-1';
    store.payDrafts = [{ key: 'cash-1', label: 'Cash', tender: { method: 'cash', amount_cents: 5000 } }];
    store.paying = true;
    store.confirmAge('staff-1');
    const snapshot = JSON.parse(JSON.stringify(store.snapshot()));
    expect(isSaleSnapshot(snapshot)).toBe(true);

    const other = new SaleStore(() => session);
    other.restore(snapshot);
    expect(other.snapshot()).toEqual(store.snapshot());
    expect(other.isFixed(0)).toBe(true);
  });

  test.each([
    { name: 'version 2', value: { version: 2, cart: { lines: [] } } },
    { name: 'no lines list', value: { version: 1, cart: {} } },
    { name: 'not an object', value: 'sale' },
  ])('$name is not a snapshot', ({ value }) => {
    expect(isSaleSnapshot(value)).toBe(false);
  });

  test('a recalled cart marks its lines and does not price', async () => {
    const cart = new SaleStore(() => session);
    cart.addCatalogue(plainPick('bread'));
    cart.addCatalogue(plainPick('meat', { embeddedPriceCents: 45000 }));
    cart.addCatalogue(plainPick('milk'));
    const recalled = cart.cart();
    await settle();
    const calls = till.pricings().length;
    store.loadRecalled(recalled, [2], [0]);
    await settle();
    expect(till.pricings()).toHaveLength(calls);
    expect(store.startedAt).not.toBeNull();
    expect([0, 1, 2].map((i) => store.lineMeta(i))).toEqual([
      { weighed: false, allowsDecimals: false, unitLabel: null, priceChanged: true, noLongerSold: false },
      { weighed: true, allowsDecimals: false, unitLabel: null, priceChanged: false, noLongerSold: false },
      { weighed: false, allowsDecimals: false, unitLabel: null, priceChanged: false, noLongerSold: true },
    ]);
  });

  // A parked cart with every field set, as the core hands it back.
  const parked: Cart = {
    lines: [
      { ...plainPick('beer'), line_uuid: 'l-beer', item: { source: 'catalogue', item_uuid: 'beer' }, quantity: '1.000' },
    ] as unknown as CartLine[],
    sale_discount_cents: 0,
    sale_discount_basis_points: 1000,
    sale_discount_reason: 'Regular',
    customer_uuid: 'c-mary',
    redemptions: [{ reward_uuid: 'r-oil', line_index: 0 }],
    catalogue_seq: 12,
    billing_account_uuid: 'acct-mary',
    age_check: { confirmed_by_staff_uuid: 'staff-1', confirmed_at: 1700000000000 },
    birthday_treat: {
      grant_uuid: 'g-mary',
      description: '10% off',
      kind: { kind: 'percent_off', percent: 10 },
      free_line_uuid: null,
    },
  };
  const mary = { customer_uuid: 'c-mary', name: 'Mary Wambui', rewards: [{ reward_uuid: 'r-oil' }] };

  test.each([
    { name: 'with its customer every field comes back', customer: mary, kept: { ...parked, catalogue_seq: null } },
    {
      name: 'without the customer the fields that need one stay off',
      customer: null,
      kept: { ...parked, catalogue_seq: null, customer_uuid: null, redemptions: [], billing_account_uuid: null, birthday_treat: null },
    },
    {
      name: 'another customer than the cart names counts as none',
      customer: { ...mary, customer_uuid: 'c-other' },
      kept: { ...parked, catalogue_seq: null, customer_uuid: null, redemptions: [], billing_account_uuid: null, birthday_treat: null },
    },
  ])('a recalled cart: $name', async ({ customer, kept }) => {
    till.answers.birthday_treat_for = null;
    store.loadRecalled(JSON.parse(JSON.stringify(parked)), [], [], customer);
    expect(store.cart()).toEqual(kept);
    expect(store.customer).toEqual(kept.customer_uuid === null ? null : mary);
    // Its beer is age-restricted: a cart whose age was confirmed is not asked again.
    void store.reprice();
    await priceAll();
    expect(store.needsAgeCheck).toBe(false);
  });
});
