// @vitest-environment jsdom
// The sale screen with its dialogs registered as the app does: customer (F3), suspend (F5), resume (F6),
// returns (F7), and the birthday treat of the attached customer.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, afterAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import { plainPick, saleStore, type Cart, type CartLine } from '../../lib/saleStore.svelte';
import { registerSaleDialogs } from './registerSaleDialogs';
import { useSaleDialog } from './saleDialogs';
import SaleScreen from './SaleScreen.svelte';
import { saleScreenTill, SaleTill } from './saleTill.fixture';

vi.mock('../../lib/errorTone', () => ({ playErrorTone: vi.fn() }));

// 10:15 in Nairobi.
const NOW = Date.UTC(2026, 11, 18, 7, 15);
const NAMES: Record<string, string> = { bread: 'Bread', beer: 'Tusker', gone: 'Old soap', cake: 'Cake' };
const TREAT_PERMISSION = 'tenant.points.redeem.confirm';

let till: SaleTill;
let shown: Record<string, unknown> | null = null;

function line(uuid: string, itemUuid: string): CartLine {
  return {
    line_uuid: uuid,
    item: { source: 'catalogue', item_uuid: itemUuid, variant_uuid: null, item_unit_uuid: null },
    quantity: '1.000',
    unit_price_override_cents: null,
    embedded_price_cents: null,
    discount_cents: 0,
    discount_reason: null,
    apply_membership: true,
    scanned_barcode: null,
    note: null,
  };
}

function parkedCart(...lines: CartLine[]): Cart {
  return {
    lines,
    sale_discount_cents: 0,
    sale_discount_basis_points: null,
    sale_discount_reason: null,
    customer_uuid: null,
    redemptions: [],
    catalogue_seq: 7,
    billing_account_uuid: null,
    age_check: null,
    birthday_treat: null,
  };
}

/** KES 100 a line; a cart holding an item no longer sold is refused, as the core refuses it. */
function priceCart(args: { [key: string]: unknown }): unknown {
  const cart = args.cart as Cart;
  if (cart.lines.some((l) => l.item.item_uuid === 'gone')) {
    throw { code: 'item_not_found', message: 'item not found', detail: {} };
  }
  const lines = cart.lines.map((l) => ({
    line_uuid: l.line_uuid,
    item_uuid: l.item.item_uuid,
    name: NAMES[String(l.item.item_uuid)] ?? 'Item',
    quantity: l.quantity,
    unit_price_cents: 10000,
    charged_cents: 10000,
    age_restricted: l.item.item_uuid === 'beer',
  }));
  // A treat takes KES 100 off, as the free cake would.
  const treat = cart.birthday_treat ? 10000 : 0;
  return {
    priced: { lines, subtotal_cents: lines.length * 10000, treat_discount_cents: treat, total_cents: lines.length * 10000 - treat },
    points_estimate: null,
    aligned_cart: null,
  };
}

const PARKED = [
  {
    id: 'park-1',
    label: 'Mama Njeri',
    staff_uuid: 'staff-1',
    staff_name: 'Wanjiru',
    line_count: 3,
    total_cents: 45000,
    created_at: NOW - 20 * 60000,
    before_business_day: false,
  },
  {
    id: 'park-2',
    label: 'Suspended 08:02',
    staff_uuid: 'staff-9',
    staff_name: '',
    line_count: 1,
    total_cents: null,
    created_at: NOW - 2 * 3600000,
    before_business_day: false,
  },
];

async function settle(): Promise<void> {
  for (let i = 0; i < 6; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function open(): Promise<void> {
  shown = mount(SaleScreen, { target: document.body, props: {} });
  flushSync();
  await settle();
}

async function press(key: string, target: EventTarget = document.body): Promise<void> {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  await settle();
}

function button(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === name);
}

async function click(name: string): Promise<void> {
  const found = button(name);
  if (!found) throw new Error(`no button ${name}`);
  found.click();
  await settle();
}

function dialogTitle(): string | null {
  return document.querySelector('[role="dialog"] h2')?.textContent ?? null;
}

function parkedRows(): string[] {
  return Array.from(document.querySelectorAll('.parked-sale')).map((b) => b.textContent?.replace(/\s+/g, ' ').trim() ?? '');
}

async function tapParked(index: number): Promise<void> {
  (document.querySelectorAll('.parked-sale')[index] as HTMLButtonElement).click();
  await settle();
}

function addBread(): void {
  saleStore.addCatalogue(plainPick('bread'));
}

function items(): string[] {
  return saleStore.lines.map((l) => String(l.item.item_uuid));
}

function notices(): string[] {
  return appStore.notices.map((n) => `${n.tone}: ${n.text}`);
}

beforeAll(() => {
  registerSaleDialogs();
});

afterAll(() => {
  for (const kind of ['customer', 'park', 'recall', 'returns'] as const) useSaleDialog(kind, null);
});

beforeEach(() => {
  till = saleScreenTill(
    { item_options: { units: [] }, park_sale: 'parked-uuid', parked_sales: PARKED, birthday_treat_for: null },
    NOW,
  );
  till.computed.price_cart = priceCart;
  appStore.useSettings(screenSettings());
  appStore.session = staffSession();
  appStore.notices = [];
  saleStore.reset();
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.confirmation?.resolve(false);
  await settle();
  document.body.innerHTML = '';
  saleStore.reset();
  appStore.session = null;
  appStore.notices = [];
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
});

describe('suspending', () => {
  test('F5 with an empty cart opens nothing', async () => {
    await open();
    await press('F5');
    expect(dialogTitle()).toBeNull();
  });

  test.each([
    { name: '', label: 'Suspended 10:15' },
    { name: '   ', label: 'Suspended 10:15' },
    { name: '  Mama Njeri ', label: 'Mama Njeri' },
  ])('the name "$name" parks the sale as "$label" and empties the screen', async ({ name, label }) => {
    await open();
    addBread();
    await settle();
    await press('F5');
    expect(dialogTitle()).toBe('Suspend this sale');
    // The label is the time the dialog opened, not the time of the press.
    vi.setSystemTime(NOW + 3 * 60000);
    const field = document.querySelector<HTMLInputElement>('[role="dialog"] input')!;
    expect(field.placeholder).toBe('Suspended 10:15');
    field.value = name;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    await click('Suspend sale');
    const call = till.callsOf('park_sale')[0];
    expect(call.label).toBe(label);
    expect(call.ownerStaffUuid).toBeNull();
    expect((call.cart as Cart).lines.map((l) => l.item.item_uuid)).toEqual(['bread']);
    expect(saleStore.isEmpty).toBe(true);
    expect(notices()).toContain('info: Sale suspended.');
    expect(dialogTitle()).toBeNull();
  });

  test('a refused suspension keeps the cart and says why in the dialog', async () => {
    till.refusals.park_sale = 'disk_full';
    delete till.answers.park_sale;
    await open();
    addBread();
    await settle();
    await press('F5');
    await click('Suspend sale');
    expect(document.querySelector('[role="dialog"] .error-text')?.textContent).toBe(
      'The disk is almost full. Free some space, then try again.',
    );
    expect(items()).toEqual(['bread']);
  });
});

describe('resuming', () => {
  test('the list shows label, "<staff> · <when> · <n> items" and total', async () => {
    await open();
    await press('F6');
    expect(dialogTitle()).toBe('Suspended sales');
    expect(parkedRows()).toEqual(['Mama Njeri Wanjiru · 09:55 · 3 items KES 450', 'Suspended 08:02 · 08:15 · 1 item']);
  });

  test('an empty list and a failed load', async () => {
    till.answers.parked_sales = [];
    await open();
    await press('F6');
    expect(document.body.textContent).toContain('No suspended sales.');
    shown && unmount(shown);
    shown = null;
    document.body.innerHTML = '';
    delete till.answers.parked_sales;
    till.refusals.parked_sales = 'task_failed';
    await open();
    await press('F6');
    expect(document.body.textContent).toContain('Loading…');
    expect(document.querySelector('.error-text')?.textContent).toBe('Something went wrong. Try again.');
  });

  test('with a sale on screen it asks first; "Cancel" changes nothing', async () => {
    await open();
    addBread();
    await settle();
    await press('F6');
    await tapParked(0);
    expect(approvalsStore.confirmation?.title).toBe('A sale is on screen');
    expect(approvalsStore.confirmation?.confirmLabel).toBe('Suspend and resume');
    approvalsStore.confirmation!.resolve(false);
    await settle();
    expect(till.callsOf('park_sale')).toEqual([]);
    expect(till.callsOf('recall_sale')).toEqual([]);
    expect(items()).toEqual(['bread']);
    expect(dialogTitle()).toBe('Suspended sales');
  });

  test('with a sale on screen, "Suspend and resume" parks it and loads the tapped one', async () => {
    till.answers.recall_sale = {
      cart: parkedCart(line('l-1', 'bread'), line('l-2', 'bread')),
      lines_no_longer_sold: [],
      lines_price_changed: [1],
      catalogue_changed_since_parked: true,
      lines_age_restricted: [],
    };
    await open();
    addBread();
    await settle();
    await press('F6');
    await tapParked(0);
    approvalsStore.confirmation!.resolve(true);
    await settle();
    expect(till.callsOf('park_sale')[0].label).toBe('Suspended 10:15');
    expect(till.callsOf('recall_sale')).toEqual([{ id: 'park-1' }]);
    expect(saleStore.lines.map((l) => l.line_uuid)).toEqual(['l-1', 'l-2']);
    expect(saleStore.lineMeta(1).priceChanged).toBe(true);
    expect(saleStore.totalCents).toBe(20000);
    expect(dialogTitle()).toBeNull();
  });

  test('a recall that fails after the sale on screen was parked leaves an empty screen and reloads', async () => {
    till.refusals.recall_sale = 'parked_sale_not_found';
    await open();
    addBread();
    await settle();
    await press('F6');
    await tapParked(0);
    approvalsStore.confirmation!.resolve(true);
    await settle();
    expect(till.callsOf('park_sale')).toHaveLength(1);
    // The parked sale is not also on screen, where it could be paid and later resumed and paid again.
    expect(saleStore.isEmpty).toBe(true);
    expect(document.querySelector('.error-text')?.textContent).toBe('That suspended sale is gone.');
    expect(till.callsOf('parked_sales')).toHaveLength(2);
    expect(dialogTitle()).toBe('Suspended sales');
  });

  test('a failed suspension of the sale on screen keeps it and recalls nothing', async () => {
    delete till.answers.park_sale;
    till.refusals.park_sale = 'disk_full';
    await open();
    addBread();
    await settle();
    await press('F6');
    await tapParked(0);
    approvalsStore.confirmation!.resolve(true);
    await settle();
    expect(till.callsOf('recall_sale')).toEqual([]);
    expect(items()).toEqual(['bread']);
    expect(document.querySelector('.error-text')?.textContent).toBe(
      'The disk is almost full. Free some space, then try again.',
    );
  });

  test('a line no longer sold warns and keeps the sale from being paid until it goes', async () => {
    till.answers.recall_sale = {
      cart: parkedCart(line('l-1', 'bread'), line('l-2', 'gone')),
      lines_no_longer_sold: [1],
      lines_price_changed: [],
      catalogue_changed_since_parked: true,
      lines_age_restricted: [],
    };
    await open();
    await press('F6');
    await tapParked(0);
    expect(notices()).toContain('warning: 1 item no longer sold. Remove it to carry on.');
    expect(saleStore.lineMeta(1).noLongerSold).toBe(true);
    const pay = () => document.querySelector<HTMLButtonElement>('.btn-pay')!;
    expect(pay().disabled).toBe(true);
    saleStore.remove(1);
    await settle();
    expect(pay().disabled).toBe(false);
  });

  test('two lines no longer sold: "Remove them"', async () => {
    till.answers.recall_sale = {
      cart: parkedCart(line('l-1', 'gone'), line('l-2', 'gone')),
      lines_no_longer_sold: [0, 1],
      lines_price_changed: [],
      catalogue_changed_since_parked: false,
      lines_age_restricted: [],
    };
    await open();
    await press('F6');
    await tapParked(0);
    expect(notices()).toContain('warning: 2 items no longer sold. Remove them to carry on.');
  });

  const confirmed = { confirmed_by_staff_uuid: 'staff-1', confirmed_at: NOW - 60000 };
  test.each([
    { name: 'confirmed before suspending is not asked again', ageCheck: confirmed, answer: null, left: ['bread', 'beer'] },
    { name: 'without a check asks after the list closes; yes keeps it', ageCheck: null, answer: true, left: ['bread', 'beer'] },
    { name: 'without a check asks after the list closes; no takes it off', ageCheck: null, answer: false, left: ['bread'] },
  ])('an age-restricted line $name', async ({ ageCheck, answer, left }) => {
    till.answers.recall_sale = {
      cart: { ...parkedCart(line('l-1', 'bread'), line('l-2', 'beer')), age_check: ageCheck },
      lines_no_longer_sold: [],
      lines_price_changed: [],
      catalogue_changed_since_parked: false,
      lines_age_restricted: [1, 5],
    };
    await open();
    await press('F6');
    await tapParked(0);
    expect(dialogTitle()).not.toBe('Suspended sales');
    if (answer === null) {
      expect(approvalsStore.confirmation).toBeNull();
      expect(saleStore.ageCheck).toEqual(confirmed);
    } else {
      expect(approvalsStore.confirmation?.title).toBe('Customer is 18 or older?');
      expect(approvalsStore.confirmation?.text).toBe('Tusker');
      approvalsStore.confirmation!.resolve(answer);
      await settle();
      expect(saleStore.ageCheck !== null).toBe(answer);
    }
    expect(items()).toEqual(left);
  });

  test('the customer the cart names comes back with the sale, or is said to be lost', async () => {
    const named = { ...parkedCart(line('l-1', 'bread')), customer_uuid: 'cust-mary', billing_account_uuid: 'acct-mary' };
    till.answers.recall_sale = { cart: named, lines_no_longer_sold: [], lines_price_changed: [], lines_age_restricted: [] };
    till.answers.customer = { customer_uuid: 'cust-mary', name: 'Mary Wambui', rewards: [] };
    await open();
    await press('F6');
    await tapParked(0);
    expect(saleStore.customer?.name).toBe('Mary Wambui');
    expect(saleStore.cart()).toMatchObject({ customer_uuid: 'cust-mary', billing_account_uuid: 'acct-mary' });

    saleStore.reset();
    delete till.answers.customer;
    till.refusals.customer = 'customer_not_found';
    await press('F6');
    await tapParked(0);
    expect(saleStore.customer).toBeNull();
    expect(notices()).toContain('warning: The customer of this sale is not on this till. Add them again.');
  });
});

describe('opening', () => {
  test('F3 and the cart\'s "Add customer" open the customer dialog', async () => {
    await open();
    await press('F3');
    expect(dialogTitle()).toBe('Customer');
    await press('Escape', document.querySelector('[role="dialog"]')!);
    expect(dialogTitle()).toBeNull();
    await click('Add customer');
    expect(dialogTitle()).toBe('Customer');
  });

  test.each([
    { returnsAllowed: true, title: 'Returns and voids' },
    { returnsAllowed: false, title: 'Void a sale' },
  ])('F7 opens "$title"', async ({ returnsAllowed, title }) => {
    till.answers.recent_sales = [];
    appStore.useSettings(screenSettings({ returns_allowed: returnsAllowed }));
    await open();
    await press('F7');
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe(title);
    await click('Back to sale');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('the menu\'s "Resume a suspended sale" opens the list', async () => {
    await open();
    await click('Resume');
    expect(dialogTitle()).toBe('Suspended sales');
  });
});

describe('birthday treats', () => {
  const cakeTreat = {
    grant_uuid: 'grant-1',
    customer_uuid: 'cust-1',
    description: 'Free birthday cake',
    kind: 'free_item',
    percent_off: null,
    item_uuid: 'cake',
    item_name: 'Cake',
    valid_to: '2026-12-20',
  };

  function customer(uuid: string, name: string) {
    return {
      customer_uuid: uuid,
      name,
      phone: '254712345678',
      phone_masked: '*********678',
      points_balance: 0,
      points_usable: 0,
      tier_name: null,
      credit_enabled: false,
      credit_available_cents: null,
      credit_balance_cents: null,
      balances_as_at: null,
      created_on_this_till: false,
      rewards: [],
    };
  }

  /** Attaches a customer through the customer dialog. */
  async function attach(uuid: string, name: string): Promise<void> {
    till.answers.find_customer = customer(uuid, name);
    await press('F3');
    const field = document.querySelector<HTMLInputElement>('[role="dialog"] input[type="tel"]')!;
    field.value = '0712345678';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    await click('Find customer');
    await click('Use this customer');
  }

  function treatButton(): string | null {
    return button('Birthday treat: Free birthday cake') ? 'offer' : button('Remove birthday treat') ? 'remove' : null;
  }

  function totals(): string {
    return document.querySelector('.totals')?.textContent?.replace(/\s+/g, ' ') ?? '';
  }

  beforeEach(() => {
    till.computed.birthday_treat_for = (args) => (args.customerUuid === 'cust-1' ? cakeTreat : null);
  });

  test('without "confirm rewards" no treat is offered', async () => {
    await open();
    await attach('cust-1', 'Akinyi');
    expect(till.callsOf('birthday_treat_for')).toEqual([{ customerUuid: 'cust-1' }]);
    expect(treatButton()).toBeNull();
  });

  test('a free-item treat adds its item, shows its own totals row, and removing it keeps the line', async () => {
    appStore.session = staffSession({ permissions: [TREAT_PERMISSION] });
    await open();
    await attach('cust-1', 'Akinyi');
    expect(treatButton()).toBe('offer');
    await click('Birthday treat: Free birthday cake');
    expect(items()).toEqual(['cake']);
    const priced = till.callsOf('price_cart').at(-1)!.cart as Cart;
    expect(priced.birthday_treat).toEqual({
      grant_uuid: 'grant-1',
      description: 'Free birthday cake',
      kind: { kind: 'free_item', catalogue_item_uuid: 'cake' },
      free_line_uuid: null,
    });
    expect(totals()).toContain('Birthday treat: Free birthday cake −KES 100');
    expect(treatButton()).toBe('remove');
    await click('Remove birthday treat');
    expect(items()).toEqual(['cake']);
    expect(saleStore.birthdayTreat).toBeNull();
    expect(totals()).not.toContain('Birthday treat: Free birthday cake');
  });

  test('a free-item treat with its item already in the cart adds nothing', async () => {
    appStore.session = staffSession({ permissions: [TREAT_PERMISSION] });
    await open();
    saleStore.addCatalogue(plainPick('cake'));
    await settle();
    await attach('cust-1', 'Akinyi');
    await click('Birthday treat: Free birthday cake');
    expect(items()).toEqual(['cake']);
  });

  test('a treat in the cart can be removed even without the permission', async () => {
    appStore.session = staffSession({ permissions: [TREAT_PERMISSION] });
    await open();
    await attach('cust-1', 'Akinyi');
    await click('Birthday treat: Free birthday cake');
    appStore.session = staffSession();
    await settle();
    expect(treatButton()).toBe('remove');
  });

  test('changing the customer drops the treat; the same customer again keeps it', async () => {
    appStore.session = staffSession({ permissions: [TREAT_PERMISSION] });
    await open();
    await attach('cust-1', 'Akinyi');
    await click('Birthday treat: Free birthday cake');
    saleStore.setCustomer(customer('cust-1', 'Akinyi'));
    await settle();
    expect(saleStore.birthdayTreat?.grant_uuid).toBe('grant-1');
    await attach('cust-2', 'Baraka');
    expect(saleStore.birthdayTreat).toBeNull();
    expect(treatButton()).toBeNull();
    expect(items()).toEqual(['cake']);
  });

  test('once the sale is done and the grant used, the customer is offered nothing', async () => {
    appStore.session = staffSession({ permissions: [TREAT_PERMISSION] });
    await open();
    await attach('cust-1', 'Akinyi');
    await click('Birthday treat: Free birthday cake');
    saleStore.reset();
    till.computed.birthday_treat_for = () => null;
    await settle();
    await attach('cust-1', 'Akinyi');
    expect(treatButton()).toBeNull();
  });
});
