// @vitest-environment jsdom
// The cart's small dialogs over the sale store: what each refuses with which text, and what it changes.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { approvalsStore } from '../../lib/approvals.svelte';
import { plainPick, saleStore, type Cart } from '../../lib/saleStore.svelte';
import { ScriptedTill, settle } from '../scriptedTill.fixture';
import DiscountDialog from './DiscountDialog.svelte';
import OpenItemDialog from './OpenItemDialog.svelte';
import QuantityDialog from './QuantityDialog.svelte';

let till: ScriptedTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;

function priceCart(args: { [key: string]: unknown }) {
  const cart = args.cart as Cart;
  return {
    priced: {
      lines: cart.lines.map((line) => ({
        line_uuid: line.line_uuid,
        name: 'Sugar',
        quantity: line.quantity,
        unit_price_cents: 20000,
        price_cents: 20000,
        charged_cents: 20000,
        embedded_price: false,
      })),
      subtotal_cents: 20000,
      total_cents: 20000,
    },
    points_estimate: null,
    aligned_cart: null,
  };
}

async function open(component: Component<any>, props: Record<string, unknown> = {}) {
  shown = mount(component, { target: document.body, props: { onclose: () => closed++, ...props } });
  await settle();
  flushSync();
}

function field(label: string): HTMLInputElement {
  const found = Array.from(document.querySelectorAll('label.field')).find(
    (l) => l.querySelector('span')?.textContent === label,
  );
  if (!found) throw new Error(`no field ${label}`);
  return found.querySelector('input') as HTMLInputElement;
}

function fill(label: string, value: string) {
  const input = field(label);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function button(text: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

async function press(text: string) {
  button(text).click();
  await settle();
  flushSync();
}

function problem(): string | null {
  return document.querySelector('.error-text')?.textContent ?? null;
}

async function addSugar(quantityMilli = 1000) {
  saleStore.addCatalogue(plainPick('sugar', { quantityMilli, allowsDecimals: true }));
  await saleStore.pending;
}

beforeEach(() => {
  till = new ScriptedTill({ price_cart: priceCart });
  appStore.session = staffSession();
  appStore.useSettings(screenSettings({ discount_reasons: ['Damaged', 'Loyal customer'] }));
  saleStore.reset();
  closed = 0;
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.confirmation?.resolve(false);
  await saleStore.pending;
  saleStore.reset();
  till.close();
  appStore.session = null;
  appStore.useSettings(null);
  document.body.innerHTML = '';
});

describe('item not in the list', () => {
  test.each([
    { name: ' ', price: '50', quantity: '1', text: 'Give the item a name.' },
    { name: 'Matches', price: 'fifty', quantity: '1', text: 'Type the price.' },
    { name: 'Matches', price: '50', quantity: '0', text: 'Type a whole number of 1 or more.' },
    { name: 'Matches', price: '50', quantity: 'two', text: 'Type a whole number of 1 or more.' },
  ])('$name / $price / $quantity: "$text"', async ({ name, price, quantity, text }) => {
    await open(OpenItemDialog);
    fill('Name', name);
    fill('Price for one (KES)', price);
    fill('Quantity', quantity);
    await press('Add to sale');
    expect(problem()).toBe(text);
    expect(saleStore.lines).toEqual([]);
    expect(closed).toBe(0);
  });

  test('2.5 adds 2 of a trimmed name at the typed price', async () => {
    await open(OpenItemDialog);
    fill('Name', '  Matches ');
    fill('Price for one (KES)', '12.50');
    fill('Quantity', '2.5');
    await press('Add to sale');
    expect(saleStore.lines).toHaveLength(1);
    expect(saleStore.lines[0].item).toMatchObject({ source: 'custom', name: 'Matches', tax_code: null });
    expect(saleStore.lines[0].quantity).toBe('2.000');
    expect(saleStore.lines[0].unit_price_override_cents).toBe(1250);
    expect(closed).toBe(1);
  });
});

describe('quantity of a line', () => {
  async function openFor(allowsDecimals: boolean) {
    await addSugar();
    await open(QuantityDialog, { lineIndex: 0, unitName: 'kg', allowsDecimals });
  }

  test.each([
    { decimals: true, typed: '1.2345', text: 'Enter a quantity above 0, with up to three decimals.' },
    { decimals: true, typed: '1000000', text: 'Enter a quantity above 0, with up to three decimals.' },
    { decimals: true, typed: '0', text: 'Enter a quantity above 0, with up to three decimals.' },
    { decimals: false, typed: '1.5', text: 'Enter a whole number of 1 or more.' },
  ])('$typed is refused', async ({ decimals, typed, text }) => {
    await openFor(decimals);
    fill(decimals ? 'Quantity in kg (up to three decimals)' : 'Quantity in kg', typed);
    await press('Set quantity');
    expect(problem()).toBe(text);
    expect(saleStore.lines[0].quantity).toBe('1.000');
  });

  test('starts at the shown quantity and sets a new one', async () => {
    await openFor(true);
    expect(field('Quantity in kg (up to three decimals)').value).toBe('1');
    fill('Quantity in kg (up to three decimals)', '0.75');
    await press('Set quantity');
    expect(saleStore.lines[0].quantity).toBe('0.750');
    expect(closed).toBe(1);
  });

  test('1500 asks "Check the quantity"; "Change it" keeps the dialog open', async () => {
    await openFor(false);
    fill('Quantity in kg', '1500');
    await press('Set quantity');
    expect(approvalsStore.confirmation?.title).toBe('Check the quantity');
    expect(approvalsStore.confirmation?.text).toBe('Are you sure? 1,500 kg');
    expect(approvalsStore.confirmation?.cancelLabel).toBe('Change it');
    approvalsStore.confirmation!.resolve(false);
    await settle();
    expect(closed).toBe(0);
    await press('Set quantity');
    approvalsStore.confirmation!.resolve(true);
    await settle();
    expect(saleStore.lines[0].quantity).toBe('1500.000');
    expect(closed).toBe(1);
  });

  test('sold by amount: 0 is refused, an amount is set', async () => {
    await openFor(true);
    await press('KES worth');
    expect(document.querySelector('h2')?.textContent).toBe('Amount');
    fill('Amount (KES) at KES 200 per kg', '0');
    await press('Set amount');
    expect(problem()).toBe('Enter an amount above 0.');
    fill('Amount (KES) at KES 200 per kg', '150');
    await press('Set amount');
    expect(saleStore.lines[0].amount_cents).toBe(15000);
  });

  test('no "Sell by" choice without decimals; the typed-weight note when asked', async () => {
    await addSugar();
    await open(QuantityDialog, { lineIndex: 0, unitName: 'pieces', allowsDecimals: false, typedWeightsNeedManager: true });
    expect(document.querySelector('[aria-label="Sell by"]')).toBeNull();
    expect(document.body.textContent).toContain('Typed weights need a manager.');
  });
});

describe('discounts', () => {
  test('without a reason: "Pick a reason."', async () => {
    appStore.useSettings(screenSettings({ discount_reasons: [] }));
    await addSugar();
    await open(DiscountDialog, { target: 'line' });
    fill('Amount (KES)', '10');
    await press('Apply discount');
    expect(problem()).toBe('Pick a reason.');
  });

  test('an amount off the line with its reason and note', async () => {
    await addSugar();
    await open(DiscountDialog, { target: 'line' });
    expect(document.querySelector('h2')?.textContent).toBe('Discount on Sugar');
    expect(document.body.textContent).toContain('Line before discount: KES 200.');
    fill('Amount (KES)', '10');
    await press('Damaged');
    fill('Note (optional)', ' torn bag ');
    await press('Apply discount');
    expect(saleStore.lines[0]).toMatchObject({ discount_cents: 1000, discount_reason: 'Damaged: torn bag' });
    expect(closed).toBe(1);
  });

  test.each([
    { kind: 'Amount off', label: 'Amount (KES)', typed: '', text: 'Type the amount to take off.' },
    { kind: 'Percent off', label: 'Percent', typed: '120', text: 'Type a percentage from 0 to 100.' },
    { kind: 'New price', label: 'New price for one (KES)', typed: 'x', text: 'Type the new price.' },
  ])('$kind refuses "$typed"', async ({ kind, label, typed, text }) => {
    await addSugar();
    await open(DiscountDialog, { target: 'line' });
    await press(kind);
    await press('Damaged');
    fill(label, typed);
    await press('Apply discount');
    expect(problem()).toBe(text);
  });

  test('a percentage off the sale and a new price for a line', async () => {
    await addSugar();
    await open(DiscountDialog, { target: 'sale' });
    expect(document.querySelector('h2')?.textContent).toBe('Discount on the whole sale');
    await press('Percent off');
    fill('Percent', '12.5');
    await press('Loyal customer');
    await press('Apply discount');
    expect([saleStore.saleDiscountCents, saleStore.saleDiscountBasisPoints, saleStore.saleDiscountReason]).toEqual([
      0,
      1250,
      'Loyal customer',
    ]);
    unmount(shown!);
    await open(DiscountDialog, { target: 'line' });
    await press('New price');
    fill('New price for one (KES)', '150');
    await press('Damaged');
    await press('Apply discount');
    expect(saleStore.lines[0]).toMatchObject({ unit_price_override_cents: 15000, discount_cents: 0 });
  });

  test('"Remove discount" shows only with a discount and clears it', async () => {
    await addSugar();
    await open(DiscountDialog, { target: 'line' });
    expect(() => button('Remove discount')).toThrow();
    unmount(shown!);
    saleStore.setLineDiscount(0, 500, 'Damaged');
    await open(DiscountDialog, { target: 'line' });
    expect(document.querySelector('[aria-label="Reason"] [aria-pressed="true"]')?.textContent?.trim()).toBe('Damaged');
    await press('Remove discount');
    expect(saleStore.lines[0]).toMatchObject({ discount_cents: 0, unit_price_override_cents: null });
  });

  test('the staff cap is named for staff without the discount permission', async () => {
    appStore.useSettings(screenSettings({ discount_reasons: ['Damaged'], staff_max_discount_percent: 10 }));
    await addSugar();
    await open(DiscountDialog, { target: 'sale' });
    expect(document.body.textContent).toContain('Up to 10% without a manager.');
    expect(document.body.textContent).toContain('Sale before discount: KES 200.');
  });
});
