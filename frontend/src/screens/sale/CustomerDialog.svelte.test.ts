// @vitest-environment jsdom
// The customer dialog on a fake till: finding by phone, adding a customer, rewards, and attaching or removing.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { deviceStatus, screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { plainPick, saleStore, type Cart } from '../../lib/saleStore.svelte';
import CustomerDialog from './CustomerDialog.svelte';
import PayScreen from './PayScreen.svelte';
import { SaleTill, tenderProgress } from './saleTill.fixture';

let till: SaleTill;
const shown: Record<string, unknown>[] = [];
let closed = 0;

function customer(fields: Record<string, unknown> = {}) {
  return {
    customer_uuid: 'cust-1',
    name: 'Akinyi Otieno',
    phone: '254712345678',
    phone_masked: '*********678',
    points_balance: 1200,
    points_usable: 1200,
    tier_name: 'Gold',
    credit_enabled: false,
    credit_available_cents: null,
    credit_balance_cents: null,
    balances_as_at: 1766000000000,
    created_on_this_till: false,
    rewards: [],
    ...fields,
  };
}

const cakeReward = {
  reward_uuid: 'rw-cake',
  title: 'Free cake',
  reward_type: 'free_item',
  points_cost: 500,
  item_uuid: 'cake',
  is_discount: false,
};
const tenOff = {
  reward_uuid: 'rw-10',
  title: '10% off',
  reward_type: 'discount_percent',
  points_cost: 1000,
  item_uuid: null,
  is_discount: true,
};

function priceCart(args: { [key: string]: unknown }) {
  const cart = args.cart as Cart;
  const lines = cart.lines.map((line) => ({
    line_uuid: line.line_uuid,
    item_uuid: line.item.item_uuid,
    name: String(line.item.item_uuid),
    quantity: line.quantity,
    unit_price_cents: 10000,
    charged_cents: 10000,
  }));
  return { priced: { lines, total_cents: lines.length * 10000 }, points_estimate: null, aligned_cart: null };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function open(): Promise<void> {
  shown.push(mount(CustomerDialog, { target: document.body, props: { onclose: () => closed++ } }));
  await settle();
}

function phoneField(): HTMLInputElement {
  return document.querySelector<HTMLInputElement>('input[type="tel"]')!;
}

function typePhone(text: string): void {
  const field = phoneField();
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function button(text: string, within: ParentNode = document): HTMLButtonElement {
  const found = Array.from(within.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

function hasButton(text: string): boolean {
  return Array.from(document.querySelectorAll('button')).some((b) => b.textContent?.trim() === text);
}

async function press(text: string): Promise<void> {
  button(text).click();
  await settle();
}

async function enter(): Promise<void> {
  phoneField().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await settle();
}

function text(): string {
  return document.body.textContent ?? '';
}

function problem(): string | null {
  return document.querySelector('.error-text')?.textContent ?? null;
}

function addLine(itemUuid: string): void {
  saleStore.addCatalogue(plainPick(itemUuid));
  // A second line of the same item is a line of its own.
  saleStore.selected = null;
}

beforeEach(() => {
  till = new SaleTill();
  till.answers.birthday_treat_for = null;
  till.computed.price_cart = priceCart;
  appStore.session = staffSession();
  appStore.tillState = deviceStatus();
  appStore.useSettings(screenSettings({ rewards_allowed: true, offline_max_redeem_points: 0 }));
  saleStore.reset();
  closed = 0;
});

afterEach(async () => {
  for (const one of shown.splice(0)) unmount(one);
  await saleStore.pending;
  saleStore.reset();
  till.close();
  appStore.session = null;
  appStore.tillState = null;
  appStore.useSettings(null);
  document.body.innerHTML = '';
});

describe('finding a customer', () => {
  test.each(['12345678', '1234567890123456', ''])('"%s" is refused without asking the till', async (typed) => {
    await open();
    typePhone(typed);
    await press('Find customer');
    expect(problem()).toBe('That phone number is not valid. Use 07…, 01…, +2547… or 2547….');
    expect(till.callsOf('find_customer')).toEqual([]);
  });

  test('the number goes to the till as typed and the found customer is shown, not yet attached', async () => {
    till.answers.find_customer = customer();
    await open();
    typePhone('+254 712 345 678');
    await enter();
    expect(till.callsOf('find_customer')).toEqual([{ phone: '+254 712 345 678' }]);
    expect(text()).toContain('Akinyi Otieno');
    expect(text()).toContain('*********678 · Gold');
    expect(text()).toContain('1,200');
    expect(saleStore.customer).toBeNull();
    await press('Use this customer');
    expect(saleStore.customer?.customer_uuid).toBe('cust-1');
    expect(closed).toBe(1);
  });

  test('on the number pad a lone leading zero is dropped, and nine digits starting 7 are found', async () => {
    till.answers.find_customer = customer();
    await open();
    const pad = document.querySelector('[aria-label="Phone number pad"]')!;
    for (const digit of '0712345678') button(digit, pad).click();
    flushSync();
    expect(phoneField().value).toBe('712345678');
    await press('Find customer');
    expect(till.callsOf('find_customer')).toEqual([{ phone: '712345678' }]);
    expect(text()).toContain('Akinyi Otieno');
  });

  test('a failed find keeps the customer shown and says why', async () => {
    till.answers.find_customer = customer();
    await open();
    typePhone('0712345678');
    await enter();
    till.refusals.find_customer = 'task_failed';
    delete till.answers.find_customer;
    typePhone('0722000000');
    await enter();
    expect(problem()).toBe('Something went wrong. Try again.');
    expect(text()).toContain('Akinyi Otieno');
  });

  test('of two finds whose answers come back in reverse order, the later one stays', async () => {
    till.holding.add('find_customer');
    await open();
    typePhone('0712345678');
    await enter();
    typePhone('0722000000');
    await enter();
    const [first, second] = till.held.find_customer;
    second.answer(customer({ customer_uuid: 'cust-2', name: 'Baraka' }));
    await settle();
    first.answer(customer({ customer_uuid: 'cust-1', name: 'Akinyi Otieno' }));
    await settle();
    expect(text()).toContain('Baraka');
    expect(text()).not.toContain('Akinyi');
    await press('Use this customer');
    expect(saleStore.customer?.customer_uuid).toBe('cust-2');
  });

  test.each([
    {
      name: 'a customer new on this till',
      fields: { balances_as_at: null, credit_enabled: true, credit_available_cents: 250000 },
      seen: ['New on this till', 'Credit available', 'KES 2,500'],
      unseen: ['As of'],
    },
    {
      name: 'credit without a limit',
      fields: { credit_enabled: true, credit_available_cents: null },
      seen: ['No limit', 'As of'],
      unseen: ['New on this till'],
    },
    {
      name: 'no name and no tier',
      fields: { name: null, tier_name: null },
      seen: ['Customer', '*********678'],
      unseen: ['Credit available', ' · '],
    },
  ])('the card of $name', async ({ fields, seen, unseen }) => {
    till.answers.find_customer = customer(fields);
    await open();
    typePhone('0712345678');
    await enter();
    const card = document.querySelector('[aria-label="Customer card"]')?.textContent ?? '';
    for (const part of seen) expect(card).toContain(part);
    for (const part of unseen) expect(card).not.toContain(part);
  });
});

describe('adding a customer', () => {
  test('an unknown number offers the form; "Add customer" attaches the new customer', async () => {
    till.answers.find_customer = null;
    till.answers.create_customer = customer({ customer_uuid: 'cust-new', name: 'Akinyi', created_on_this_till: true });
    await open();
    typePhone('0712345678');
    await enter();
    expect(text()).toContain('No customer with 0712 345 678 yet.');
    const name = document.querySelector<HTMLInputElement>('input[maxlength="120"]')!;
    name.value = '  Akinyi ';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    const consent = document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    consent.click();
    flushSync();
    await press('Add customer');
    expect(till.callsOf('create_customer')).toEqual([
      { session: staffSession(), input: { phone: '0712345678', name: 'Akinyi', sms_offers_consent: true } },
    ]);
    expect(saleStore.customer?.customer_uuid).toBe('cust-new');
    expect(closed).toBe(1);
  });

  test('a name of spaces is sent as none; a refusal keeps the dialog and the form', async () => {
    till.answers.find_customer = null;
    till.refusals.create_customer = 'customer_exists';
    await open();
    typePhone('712345678');
    await enter();
    const name = document.querySelector<HTMLInputElement>('input[maxlength="120"]')!;
    name.value = '   ';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    await press('Add customer');
    expect(till.callsOf('create_customer')[0].input).toEqual({ phone: '712345678', name: null, sms_offers_consent: false });
    expect(problem()).toBe('A customer with this phone number already exists.');
    expect(hasButton('Add customer')).toBe(true);
    expect(saleStore.customer).toBeNull();
    expect(closed).toBe(0);
  });
});

describe('rewards', () => {
  async function findWithRewards(): Promise<void> {
    till.answers.find_customer = customer({ rewards: [cakeReward, tenOff] });
    await open();
    typePhone('0712345678');
    await enter();
  }

  test('"Use" attaches the customer first; a free item goes on its item\'s first line', async () => {
    addLine('bread');
    addLine('cake');
    addLine('cake');
    await findWithRewards();
    const rows = Array.from(document.querySelectorAll('[aria-label="Rewards"] li'));
    expect(rows[0].textContent).toContain('Free cake');
    expect(rows[0].textContent).toContain('· 500 points');
    (rows[0].querySelector('button') as HTMLButtonElement).click();
    await settle();
    expect(saleStore.customer?.customer_uuid).toBe('cust-1');
    expect(saleStore.redemptions).toEqual([{ reward_uuid: 'rw-cake', line_index: 1 }]);
    expect(closed).toBe(1);
  });

  test.each([
    { name: 'a free item not in the cart', row: 0, line: null },
    { name: 'a discount', row: 1, line: null },
  ])('$name is added with no line', async ({ row, line }) => {
    addLine('bread');
    await findWithRewards();
    const rows = Array.from(document.querySelectorAll('[aria-label="Rewards"] li'));
    (rows[row].querySelector('button') as HTMLButtonElement).click();
    await settle();
    expect(saleStore.redemptions.map((r) => r.line_index)).toEqual([line]);
  });

  test('a reward already on the sale reads "On this sale"', async () => {
    saleStore.setCustomer(customer({ rewards: [cakeReward, tenOff] }));
    saleStore.addRedemption('rw-10', null);
    await open();
    const rows = Array.from(document.querySelectorAll('[aria-label="Rewards"] li')).map((li) => li.textContent);
    expect(rows[0]).toContain('Use');
    expect(rows[1]).toContain('On this sale');
  });

  test.each([
    { name: 'rewards switched off', settings: { rewards_allowed: false }, online: true, seen: null },
    { name: 'offline with a cap of 0', settings: { offline_max_redeem_points: 0 }, online: false, seen: 'Rewards need the internet.' },
    { name: 'offline without a cap', settings: { offline_max_redeem_points: null }, online: false, seen: 'Rewards need the internet.' },
    { name: 'offline with a cap', settings: { offline_max_redeem_points: 500 }, online: false, seen: 'Use' },
  ])('$name', async ({ settings, online, seen }) => {
    appStore.useSettings(screenSettings({ rewards_allowed: true, ...settings }));
    appStore.tillState = deviceStatus({ online });
    await findWithRewards();
    const rewards = document.querySelector('[aria-label="Rewards"]');
    if (seen === null) expect(rewards).toBeNull();
    else expect(rewards?.textContent).toContain(seen);
  });
});

describe('the sale\'s customer', () => {
  test('the dialog opens on it; "Remove customer" takes it off', async () => {
    saleStore.setCustomer(customer());
    await open();
    expect(text()).toContain('Akinyi Otieno');
    expect(hasButton('Use this customer')).toBe(false);
    await press('Remove customer');
    expect(saleStore.customer).toBeNull();
    expect(closed).toBe(1);
  });

  test('without a customer on the sale or found, there is no footer', async () => {
    await open();
    expect(document.querySelector('footer')).toBeNull();
  });

  test('a credit customer attached here can pay on credit', async () => {
    till.answers.find_customer = customer({ credit_enabled: true, credit_available_cents: 500000 });
    till.answers.mpesa_payments = [];
    till.computed.tender_progress = tenderProgress;
    addLine('bread');
    await open();
    typePhone('0712345678');
    await enter();
    await press('Use this customer');
    await saleStore.pending;
    shown.push(mount(PayScreen, { target: document.body, props: { onclose: () => {}, oncompleted: () => {} } }));
    await settle();
    expect(text()).toContain('Credit (pay later)');
  });
});
