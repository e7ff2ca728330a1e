// @vitest-environment jsdom
// The cart panel over the sale store on a scripted till that prices carts: line texts, the pricing error bar and
// its approval, swipes, the price update, and what its buttons hand to the sale screen.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { appStore, itemImageStore } from '../../lib/appStore.svelte';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { parseQuantity } from '../../lib/format';
import { plainPick, saleStore, type Cart } from '../../lib/saleStore.svelte';
import { refused, ScriptedTill, settle } from '../scriptedTill.fixture';
import CartPanel from './CartPanel.svelte';

const M = '\u2212';
const prices: Record<string, { name: string; cents: number }> = {
  bread: { name: 'Bread', cents: 6000 },
  milk: { name: 'Milk', cents: 6500 },
};

const approval: Approval = {
  approval_uuid: 'ap-1',
  manager_staff_uuid: 'staff-9',
  manager_name: 'Otieno',
  permission: 'tenant.staff.activity.view',
  approved_at: Date.UTC(2026, 11, 18, 8, 0),
};

/** Prices each line at its catalogue price; a line discount shows as the staff discount with its reason. */
function priceCart(args: { [key: string]: unknown }) {
  const cart = args.cart as Cart;
  const lines = cart.lines.map((line, index) => {
    const item = prices[line.item.item_uuid ?? ''] ?? { name: String(line.item.name ?? 'Item'), cents: 0 };
    const gross = Math.round((item.cents * parseQuantity(line.quantity)) / 1000);
    const discount = line.discount_cents ?? 0;
    return {
      index,
      line_uuid: line.line_uuid,
      item_uuid: line.item.item_uuid ?? null,
      name: item.name,
      quantity: line.quantity,
      unit_symbol: null,
      unit_price_cents: item.cents,
      price_cents: gross,
      charged_cents: gross - discount,
      staff_discount_cents: discount,
      discount_reason: line.discount_reason ?? null,
      embedded_price: false,
      age_restricted: false,
      added_by_reward: false,
    };
  });
  const subtotal = lines.reduce((sum, line) => sum + line.price_cents, 0);
  const total = lines.reduce((sum, line) => sum + line.charged_cents, 0);
  return {
    priced: {
      lines,
      subtotal_cents: subtotal,
      staff_discount_cents: subtotal - total,
      total_cents: total,
      promotions: [],
      tax_cents: null,
    },
    points_estimate: null,
    catalogue_seq: 1,
    priced_at: 0,
    aligned_cart: null,
  };
}

let till: ScriptedTill;
let shown: Record<string, unknown> | null = null;
let asked: string[] = [];

async function flush() {
  await settle();
  flushSync();
}

async function show() {
  shown = mount(CartPanel, {
    target: document.body,
    props: {
      oncustomer: () => asked.push('customer'),
      ondiscount: (target: 'line' | 'sale') => asked.push(`discount ${target}`),
      onpark: () => asked.push('park'),
      onclear: () => asked.push('clear'),
      onpay: () => asked.push('pay'),
      onquantity: (index: number) => asked.push(`quantity ${index}`),
    },
  });
  await flush();
}

function add(item: string, quantityMilli = 1000): number {
  return saleStore.addCatalogue(plainPick(item, { quantityMilli }));
}

function button(text: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find(
    (b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text,
  );
}

function lineNames(): string[] {
  return Array.from(document.querySelectorAll('.lines .line .name')).map((n) => n.textContent ?? '');
}

function details(): string[] {
  return Array.from(document.querySelectorAll('.lines .detail')).map((n) => n.textContent ?? '');
}

beforeEach(() => {
  till = new ScriptedTill({ price_cart: priceCart, item_options: refused('not_found') });
  appStore.session = staffSession();
  appStore.useSettings(screenSettings({ discounts_allowed: true }));
  saleStore.reset();
  asked = [];
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.manager?.resolve(null);
  await saleStore.pending;
  saleStore.reset();
  till.close();
  appStore.session = null;
  appStore.useSettings(null);
  document.body.innerHTML = '';
});

describe('lines and totals', () => {
  test('an empty cart reads "No items" and its buttons wait for lines', async () => {
    await show();
    expect(document.querySelector('.empty-text')?.textContent).toBe('No items');
    expect(button('Pay KES 0')?.disabled).toBe(true);
    expect(button('Void the sale')?.disabled).toBe(true);
    expect(button('Suspend')?.disabled).toBe(true);
    expect(button('Discount')?.disabled).toBe(true);
  });

  test('a line shows its name, quantity and price, the totals and the pay button', async () => {
    add('bread');
    add('bread');
    add('milk');
    await show();
    expect(lineNames()).toEqual(['Bread', 'Milk']);
    expect(details()).toEqual(['2 × KES 60', '1 × KES 65']);
    expect(document.querySelector('.totals .row dt')?.textContent).toBe('Subtotal, 3 items');
    expect(document.querySelector('.total .visually-hidden')?.textContent).toBe('KES 185');
    button('Pay KES 185')!.click();
    expect(asked).toEqual(['pay']);
  });

  test('a line discount with the reason Damaged reads "Discount (Damaged) −KES 10"', async () => {
    add('bread');
    saleStore.setLineDiscount(0, 1000, 'Damaged');
    await show();
    expect(details()).toContain(`Discount (Damaged) ${M}KES 10`);
    expect(document.querySelector('.lines .amount')?.textContent).toBe('KES 50');
  });

  test('a total of 0 after discounts offers to finish the sale', async () => {
    add('bread');
    saleStore.setLineDiscount(0, 6000, 'Damaged');
    await show();
    expect(button('Finish sale')?.disabled).toBe(false);
  });

  test('a catalogue line shows its kept picture; a custom line its initials', async () => {
    till.answers.item_images = { milk: '/var/lib/vorlek/images/milk.jpg' };
    await itemImageStore.load();
    add('milk');
    saleStore.addCustom('Matches', 1000, 1000, null);
    await show();
    const thumbs = document.querySelectorAll('.lines .thumb');
    expect(thumbs[0].querySelector('img')?.getAttribute('src')).toBe(itemImageStore.sourceFor('milk'));
    expect(thumbs[1].querySelector('img')).toBeNull();
    expect(thumbs[1].textContent).toBe('MA');
    itemImageStore.clear();
  });

  test('a deposit line reads its quantity and price and is not a button; a reward line is free', async () => {
    till.answers.price_cart = (args: { [key: string]: unknown }) => {
      const answer = priceCart(args);
      answer.priced.lines[1].name = 'Bottle deposit';
      answer.priced.lines.push({ ...answer.priced.lines[0], line_uuid: 'reward-1', name: 'Free milk', charged_cents: 0, added_by_reward: true });
      return answer;
    };
    const soda = { line_uuid: 'l-soda', item: { source: 'catalogue', item_uuid: 'milk' }, quantity: '2.000' };
    const deposit = {
      line_uuid: 'l-deposit',
      item: { source: 'catalogue', item_uuid: 'bread' },
      quantity: '2.000',
      deposit_for_line_uuid: 'l-soda',
    };
    saleStore.loadRecalled({ ...saleStore.cart(), lines: [soda, deposit] }, [], []);
    await saleStore.reprice();
    await show();
    const depositRow = document.querySelector('.lines .deposit');
    expect(depositRow?.querySelector('.name')?.textContent).toBe('Bottle deposit');
    expect(depositRow?.textContent).toContain('2 × KES 60');
    expect(depositRow?.closest('button')).toBeNull();
    expect(document.querySelectorAll('.lines button.bill-line')).toHaveLength(1);
    const reward = document.querySelector('.lines .reward');
    expect(reward?.querySelector('.name')?.textContent).toBe('Free milk');
    expect(reward?.textContent).toContain('Free with a reward');
  });

  test('a tap selects a line and opens its editor', async () => {
    add('bread');
    add('milk');
    saleStore.selected = null;
    await show();
    (document.querySelectorAll('.lines .bill-line')[0] as HTMLButtonElement).click();
    await flush();
    expect(saleStore.selected).toBe(0);
    button('One more')!.click();
    await flush();
    expect(saleStore.lines[0].quantity).toBe('2.000');
    button('Quantity 2, change')!.click();
    button('Discount on this line')!.click();
    expect(asked).toEqual(['quantity 0', 'discount line']);
    button('Remove this line')!.click();
    await flush();
    expect(lineNames()).toEqual(['Milk']);
  });

  test('unit chips come from the item options and set the unit', async () => {
    till.answers.item_options = {
      item_uuid: 'milk',
      name: 'Milk',
      allows_decimals: false,
      sold_by_weight: false,
      priced_per_kg: false,
      units: [
        { item_unit_uuid: null, name: 'Packet', symbol: 'pkt', factor_milli: 1000, price_cents: 6500, allows_decimals: false, is_default: true },
        { item_unit_uuid: 'crate', name: 'Crate', symbol: 'cr', factor_milli: 12000, price_cents: 72000, allows_decimals: false, is_default: false },
      ],
      variants: [],
    };
    add('milk');
    await show();
    const group = document.querySelector('[aria-label="Unit"]');
    expect(group?.querySelector('[aria-pressed="true"]')?.textContent?.trim()).toBe('Packet');
    button('Crate')!.click();
    await flush();
    expect(saleStore.lines[0].item.item_unit_uuid).toBe('crate');
    expect(saleStore.lineMeta(0).unitLabel).toBe('Crate');
  });
});

describe('pricing errors', () => {
  test('a discount above the cap shows "Approve"; a manager\'s approval reprices', async () => {
    till.answers.price_cart = refused('discount_needs_approval', { cap_cents: 500, cap_percent: 5 });
    add('bread');
    await show();
    const bar = document.querySelector('.bar.error');
    expect(bar).not.toBeNull();
    expect(button('Pay KES 0')?.disabled).toBe(true);
    till.answers.price_cart = priceCart;
    button('Approve')!.click();
    await flush();
    expect(approvalsStore.manager?.permission).toBe('tenant.staff.activity.view');
    approvalsStore.manager!.resolve(approval);
    await flush();
    expect(till.argsOf('price_cart')?.approvals).toEqual([approval]);
    expect(document.querySelector('.bar.error')).toBeNull();
    expect(button('Pay KES 60')?.disabled).toBe(false);
  });

  test.each([
    ['custom_line_needs_approval', 'Add an item not in the list.'],
    ['price_needs_approval', 'Sell at a different price.'],
  ])('%s asks the manager with its own reason', async (code, reason) => {
    till.answers.price_cart = refused(code);
    add('bread');
    await show();
    button('Approve')!.click();
    await flush();
    expect(approvalsStore.manager?.reason).toBe(reason);
  });

  test('an invalid approval empties the approvals and asks again', async () => {
    saleStore.approvals = [approval];
    till.answers.price_cart = refused('approval_invalid');
    add('bread');
    await show();
    button('Ask again')!.click();
    await flush();
    expect(saleStore.approvals).toEqual([]);
    expect(approvalsStore.manager).not.toBeNull();
  });
});

describe('swiping a line', () => {
  function pointer(type: string, x: number) {
    const line = document.querySelector('.lines .line') as HTMLElement;
    line.dispatchEvent(new MouseEvent(type, { clientX: x, bubbles: true }));
    flushSync();
    return line;
  }

  test.each([
    { distance: 100, names: [] as string[] },
    { distance: 60, names: ['Bread'] },
  ])('a swipe of $distance pixels to the left leaves $names', async ({ distance, names }) => {
    add('bread');
    await show();
    pointer('pointerdown', 300);
    const line = pointer('pointermove', 300 - distance);
    expect(line.style.transform).toBe(`translateX(-${distance}px)`);
    pointer('pointerup', 300 - distance);
    await flush();
    expect(lineNames()).toEqual(names);
    if (names.length) expect((document.querySelector('.lines .line') as HTMLElement).style.transform).toBe('');
  });

  test('the click that ends a swipe does not select the line', async () => {
    add('bread');
    saleStore.selected = null;
    await show();
    pointer('pointerdown', 300);
    pointer('pointermove', 240);
    pointer('pointerup', 240);
    (document.querySelector('.lines .bill-line') as HTMLButtonElement).click();
    flushSync();
    expect(saleStore.selected).toBeNull();
  });

  test('a move to the right or a cancelled pointer leaves the line in place', async () => {
    add('bread');
    await show();
    pointer('pointerdown', 300);
    expect(pointer('pointermove', 400).style.transform).toBe('');
    pointer('pointermove', 150);
    pointer('pointercancel', 150);
    pointer('pointerup', 150);
    await flush();
    expect(lineNames()).toEqual(['Bread']);
  });
});

describe('bars and actions', () => {
  test('"Update prices" reprices and hides the bar', async () => {
    add('bread');
    await show();
    saleStore.pricesChanged = true;
    flushSync();
    const before = till.commands().filter((c) => c === 'price_cart').length;
    button('Update prices')!.click();
    await flush();
    expect(till.commands().filter((c) => c === 'price_cart').length).toBe(before + 1);
    expect(button('Update prices')).toBeUndefined();
  });

  test('the action buttons ask the screen', async () => {
    add('bread');
    await show();
    button('Discount')!.click();
    button('Suspend')!.click();
    button('Void the sale')!.click();
    button('Add customer')!.click();
    expect(asked).toEqual(['discount sale', 'park', 'clear', 'customer']);
  });

  test('without discounts allowed there is no discount button', async () => {
    appStore.useSettings(screenSettings({ discounts_allowed: false }));
    add('bread');
    await show();
    expect(button('Discount')).toBeUndefined();
    expect(button('Discount on this line')).toBeUndefined();
  });
});

describe('refund of an open exchange', () => {
  const exchange = (method: string) => ({
    exchange_uuid: 'ex-1',
    sale_uuid: 'sale-1',
    sale_receipt_number: 'T01-0042',
    credit_cents: 45000,
    refund_method: method,
    started_at: 0,
  });

  function typeCode(text: string) {
    const input = document.querySelector('input.code') as HTMLInputElement;
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  }

  afterEach(() => {
    appStore.exchange = null;
    approvalsStore.confirmation?.resolve(false);
  });

  test('by M-Pesa: a bad code is refused, a good one is sent in capitals', async () => {
    till.answers.refund_open_exchange = { receipt_number: 'R-0007', refund_cents: 45000 };
    appStore.exchange = exchange('mpesa');
    await show();
    expect(document.querySelector('.exchange')?.textContent).toContain('Exchange credit KES 450');
    expect(document.querySelector('.exchange')?.textContent).toContain('Exchange from T01-0042');
    button('Refund instead')!.click();
    flushSync();
    typeCode('TKL4XQ2M9');
    button('Refund')!.click();
    await flush();
    expect(document.querySelector('[role="dialog"] .error-text')?.textContent).toBe(
      'An M-Pesa code is 10 letters and numbers, like TKL4XQ2M9P.',
    );
    typeCode(' tkl4xq2m9p');
    button('Refund')!.click();
    await flush();
    expect(till.argsOf('refund_open_exchange')?.refundReference).toBe('TKL4XQ2M9P');
    expect(appStore.exchange).toBeNull();
    expect(appStore.notices.at(-1)?.text).toBe('Return R-0007 saved. Refund KES 450.');
    expect(document.querySelector('.exchange')).toBeNull();
  });

  test('by cash: asks first; a failure keeps the exchange and is notified', async () => {
    till.answers.refund_open_exchange = refused('database_busy');
    appStore.exchange = exchange('cash');
    await show();
    button('Refund instead')!.click();
    await flush();
    expect(approvalsStore.confirmation?.text).toBe('Give the customer KES 450 back instead of new items?');
    approvalsStore.confirmation!.resolve(true);
    await flush();
    expect(till.argsOf('refund_open_exchange')?.refundReference).toBeNull();
    expect(appStore.exchange).not.toBeNull();
    expect(appStore.notices.at(-1)?.tone).toBe('error');
  });
});
