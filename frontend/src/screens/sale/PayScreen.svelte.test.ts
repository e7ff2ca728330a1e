// @vitest-environment jsdom
// The pay screen on a fake till: cash and card drafts, the M-Pesa tab with its reservations, the pay keys, and
// completing the sale or an exchange.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { deviceStatus, staffSession } from '../../lib/appStore.fixture';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { plainPick, saleStore } from '../../lib/saleStore.svelte';
import type { RecentMpesaPayment } from './mpesa';
import type { PayDraft } from './pay';
import PayScreen from './PayScreen.svelte';
import { completedSale, SaleTill, tenderProgress } from './saleTill.fixture';

const TOTAL = 100000;

const PAYMENTS: RecentMpesaPayment[] = [
  {
    uuid: 'pay-1',
    trans_id: 'TKL4XQ2M9P',
    amount_cents: 40000,
    paid_at: '2026-12-18T08:55:00Z',
    payer_name: 'Akinyi',
    phone_last_digits: '123',
  },
  { uuid: 'pay-2', trans_id: 'TKM5YR3N0Q', amount_cents: 150000, paid_at: null, payer_name: null, phone_last_digits: null },
];

const typedWeightApproval: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.pos.weights.type_in',
  approved_at: 1766044800000,
};

let till: SaleTill;
let screen: ReturnType<typeof mount> | null = null;
let completed: unknown[];
let closed: number;

/** A cart of one line whose price the fake till gives as `total`. */
async function cartOf(total: number): Promise<void> {
  till.computed.price_cart = (args) => {
    const cart = args.cart as { lines: { line_uuid: string; quantity: string }[] };
    return {
      priced: {
        lines: cart.lines.map((line) => ({ line_uuid: line.line_uuid, name: 'Sugar 2kg', quantity: line.quantity, unit_price_cents: total })),
        total_cents: total,
      },
      points_estimate: null,
      aligned_cart: null,
    };
  };
  saleStore.addCatalogue(plainPick('item-1'));
  await vi.advanceTimersByTimeAsync(0);
}

async function open(): Promise<void> {
  screen = mount(PayScreen, {
    target: document.body,
    props: { onclose: () => closed++, oncompleted: (done: unknown) => completed.push(done) },
  });
  await settle();
}

async function settle(): Promise<void> {
  flushSync();
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

function text(): string {
  return document.body.textContent?.replace(/\s+/g, ' ') ?? '';
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => b.getAttribute('aria-label') === name || b.textContent?.replace(/\s+/g, ' ').trim() === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function click(name: string): Promise<void> {
  button(name).click();
  await settle();
}

function field(name: string): HTMLInputElement {
  const byLabel = document.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`);
  if (byLabel) return byLabel;
  const label = Array.from(document.querySelectorAll('label')).find((l) => l.querySelector('span')?.textContent === name);
  const input = label?.querySelector('input');
  if (!input) throw new Error(`no field ${name}`);
  return input;
}

function type(name: string, value: string): HTMLInputElement {
  const input = field(name);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  return input;
}

async function press(key: string, target: EventTarget = window): Promise<KeyboardEvent> {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  await settle();
  return event;
}

function chosenTab(): string {
  return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.replace(/[A-Z]$/, '').trim() ?? '';
}

function drafts(): PayDraft[] {
  return saleStore.payDrafts as PayDraft[];
}

function errorLine(): string {
  return document.querySelector('.summary [role="alert"]')?.textContent ?? '';
}

beforeEach(async () => {
  vi.useFakeTimers();
  till = new SaleTill();
  till.computed.tender_progress = tenderProgress;
  till.answers = {
    ...till.answers,
    mpesa_payments: PAYMENTS,
    reserve_mpesa_payment: { payment_uuid: 'pay-1', amount_cents: 40000, reserved_until: '2026-12-18T09:10:00Z' },
    release_mpesa_payment: null,
    complete_sale: completedSale(),
  };
  appStore.session = staffSession();
  appStore.tillState = deviceStatus({ online: true });
  appStore.useSettings(null);
  appStore.exchange = null;
  saleStore.reset();
  completed = [];
  closed = 0;
  await cartOf(TOTAL);
});

afterEach(() => {
  if (screen) unmount(screen);
  screen = null;
  saleStore.reset();
  appStore.session = null;
  appStore.tillState = null;
  appStore.exchange = null;
  approvalsStore.manager?.resolve(null);
  till.close();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('cash', () => {
  test('cash 500 then 1,000 on KES 1,000 make one cash draft and KES 500 change', async () => {
    await open();
    expect(text()).toContain('Left to pay KES 1,000');
    const input = type('Cash handed over in KES', '500');
    await press('Enter', input);
    type('Cash handed over in KES', '1000');
    await click('Add cash');
    expect(drafts()).toHaveLength(1);
    expect(drafts()[0].tender).toMatchObject({ method: 'cash', amount_cents: 100000, tendered_cents: 150000 });
    expect(text()).toContain('Change KES 500');
    expect(text()).toContain('Cash · handed over KES 1,500');
    expect(field('Cash handed over in KES').value).toBe('');
  });

  test('a quick amount adds its cash; the exact one is named for screen readers', async () => {
    await open();
    expect(button('Exact KES 1,000').textContent?.trim()).toBe('KES 1,000 Exact');
    await click('Exact KES 1,000');
    expect(drafts().map((d) => d.tender.amount_cents)).toEqual([100000]);
    expect(text()).toContain('Change KES 0');
  });

  test.each([
    ['', 'Type the cash handed over.'],
    ['0', 'Type the cash handed over.'],
  ])('"%s" is refused', async (typed, message) => {
    await open();
    type('Cash handed over in KES', typed);
    await click('Add cash');
    expect(errorLine()).toBe(message);
    expect(drafts()).toEqual([]);
  });

  test('cash after the sale is paid is refused', async () => {
    await open();
    await click('Exact KES 1,000');
    type('Cash handed over in KES', '100');
    await click('Add cash');
    expect(errorLine()).toBe('The sale is already paid.');
  });
});

describe('card', () => {
  test('cash 2,000 then a card of 400 leave the cash paying 600 after the card', async () => {
    await open();
    type('Cash handed over in KES', '2000');
    await click('Add cash');
    await press('k');
    expect(chosenTab()).toBe('Card');
    type('Amount (KES)', '400');
    type('Approval code from the PDQ slip', '  A1B2  ');
    await click('Add card payment');
    expect(drafts().map((d) => d.tender)).toEqual([
      { method: 'card', amount_cents: 40000, reference: 'A1B2', status: 'confirmed' },
      { method: 'cash', amount_cents: 60000, tendered_cents: 200000, reference: null, status: 'confirmed' },
    ]);
  });

  test('a card of 1,001 on KES 1,000 is refused', async () => {
    await open();
    await press('K');
    type('Amount (KES)', '1001');
    type('Approval code from the PDQ slip', 'X9');
    await click('Add card payment');
    expect(errorLine()).toBe('That is more than is left to pay. Only cash gives change.');
    expect(drafts()).toEqual([]);
  });

  test('the card form suggests what is left and asks for the approval code', async () => {
    await open();
    type('Cash handed over in KES', '300');
    await click('Add cash');
    await press('k');
    expect(field('Amount (KES)').value).toBe('700');
    await click('Add card payment');
    expect(errorLine()).toBe('Type the approval code from the PDQ slip.');
  });

  test('a part paid by card goes back to the cash tab, and removing it leaves the cash as it is', async () => {
    await open();
    type('Cash handed over in KES', '2000');
    await click('Add cash');
    await press('k');
    type('Amount (KES)', '400');
    type('Approval code from the PDQ slip', 'A1');
    await click('Add card payment');
    await click('Remove Card');
    expect(drafts().map((d) => d.tender)).toEqual([
      { method: 'cash', amount_cents: 60000, tendered_cents: 200000, reference: null, status: 'confirmed' },
    ]);
    expect(text()).toContain('Left to pay KES 400');
  });
});

describe('pay keys', () => {
  test('"a" does nothing; "C", "m" and "K" choose their tabs', async () => {
    await open();
    await press('k');
    expect(chosenTab()).toBe('Card');
    expect((await press('a')).defaultPrevented).toBe(false);
    expect(chosenTab()).toBe('Card');
    await press('C');
    expect(chosenTab()).toBe('Cash');
    await press('m');
    expect(chosenTab()).toBe('M-Pesa');
    await press('K');
    expect(chosenTab()).toBe('Card');
  });

  test('letters typed into the approval code do not switch tabs', async () => {
    await open();
    await press('k');
    await press('m', field('Approval code from the PDQ slip'));
    expect(chosenTab()).toBe('Card');
  });

  test('the cash field takes the focus as the cash form shows: at opening, on C and back on cash after a card', async () => {
    const search = document.body.appendChild(document.createElement('input'));
    search.focus();
    await open();
    expect(document.activeElement).toBe(field('Cash handed over in KES'));
    await press('k');
    await press('c');
    expect(document.activeElement).toBe(field('Cash handed over in KES'));
    button('Exact KES 1,000').focus();
    await press('C');
    expect(document.activeElement).toBe(field('Cash handed over in KES'));
    await press('k');
    type('Amount (KES)', '400');
    type('Approval code from the PDQ slip', 'A1');
    await click('Add card payment');
    expect(chosenTab()).toBe('Cash');
    expect(document.activeElement).toBe(field('Cash handed over in KES'));
  });

  test('a dialog over the screen keeps the focus when the cash form shows', async () => {
    const over = document.body.appendChild(document.createElement('div'));
    over.setAttribute('role', 'dialog');
    const pin = over.appendChild(document.createElement('input'));
    pin.focus();
    await open();
    expect(document.activeElement).toBe(pin);
  });

  test('Escape leaves the screen and keeps the drafts', async () => {
    await open();
    await click('Exact KES 1,000');
    await press('Escape');
    expect(closed).toBe(1);
    expect(drafts()).toHaveLength(1);
  });
});

describe('M-Pesa', () => {
  test('the payments received are listed and a pick reserves one and adds it', async () => {
    await open();
    await press('m');
    expect(text()).toContain('Akinyi · …123');
    expect(text()).toContain('11:55 · TKL4XQ2M9P');
    expect(text()).toContain('M-Pesa customer');
    button('KES 400 Akinyi · …123 11:55 · TKL4XQ2M9P').click();
    await settle();
    expect(till.argsOf('reserve_mpesa_payment')).toEqual({ paymentUuid: 'pay-1' });
    expect(drafts()).toEqual([
      {
        key: expect.stringMatching(/^mpesa-/),
        label: 'M-Pesa TKL4XQ2M9P',
        tender: {
          method: 'mpesa',
          amount_cents: 40000,
          reference: 'TKL4XQ2M9P',
          payer_name: 'Akinyi',
          status: 'confirmed',
          mpesa_c2b_payment_uuid: 'pay-1',
        },
      },
    ]);
    expect(text()).toContain('M-Pesa TKL4XQ2M9P');
    // Something is left, so the cash tab comes back; the taken payment is no longer listed.
    expect(chosenTab()).toBe('Cash');
    await press('m');
    expect(text()).not.toContain('Akinyi');
  });

  test('a payment larger than what is left is refused and nothing is reserved', async () => {
    await open();
    await press('m');
    button('KES 1,500 M-Pesa customer · TKM5YR3N0Q').click();
    await settle();
    expect(errorLine()).toBe('This payment is KES 1,500. Only KES 1,000 is left to pay.');
    expect(till.commands()).not.toContain('reserve_mpesa_payment');
  });

  test('a payment another till took is refused and the list is asked again', async () => {
    till.refusals.reserve_mpesa_payment = 'payment_taken';
    await open();
    await press('m');
    const asked = till.callsOf('mpesa_payments').length;
    button('KES 400 Akinyi · …123 11:55 · TKL4XQ2M9P').click();
    await settle();
    expect(errorLine()).toBe('Another till is using that M-Pesa payment. Pick another one.');
    expect(drafts()).toEqual([]);
    expect(till.callsOf('mpesa_payments').length).toBe(asked + 1);
  });

  test('removing a reserved payment releases it once; a typed code releases nothing', async () => {
    await open();
    await press('m');
    button('KES 400 Akinyi · …123 11:55 · TKL4XQ2M9P').click();
    await settle();
    await press('m');
    await click('Type the M-Pesa code');
    type('M-Pesa code', '  tkl4xq2m9z ');
    type('Amount (KES)', '100');
    await click('Add M-Pesa payment');
    await click('Remove M-Pesa TKL4XQ2M9P');
    await click('Remove M-Pesa TKL4XQ2M9Z (to confirm)');
    expect(till.callsOf('release_mpesa_payment')).toEqual([{ paymentUuid: 'pay-1' }]);
  });

  test('a typed code in small letters with blanks is added in capitals, waiting for its confirmation', async () => {
    await open();
    await press('m');
    await click('Type the M-Pesa code');
    expect(chosenTab()).toBe('M-Pesa');
    expect(field('Amount (KES)').value).toBe('1000');
    type('M-Pesa code', ' tkl4xq2m9p ');
    type('Amount (KES)', '250');
    await click('Add M-Pesa payment');
    expect(drafts().map((d) => [d.label, d.tender])).toEqual([
      ['M-Pesa TKL4XQ2M9P (to confirm)', { method: 'mpesa', amount_cents: 25000, reference: 'TKL4XQ2M9P', status: 'pending' }],
    ]);
  });

  test.each([
    ['1234567890', '100', 'An M-Pesa code is 10 letters and numbers, like TKL4XQ2M9P.'],
    ['TKL4XQ2M9P', '', 'Type the amount on the M-Pesa message.'],
  ])('code %s with amount "%s" is refused', async (code, amount, message) => {
    await open();
    await press('m');
    await click('Type the M-Pesa code');
    type('M-Pesa code', code);
    type('Amount (KES)', amount);
    await click('Add M-Pesa payment');
    expect(errorLine()).toBe(message);
    expect(drafts()).toEqual([]);
  });

  test('offline the tab shows "Offline" and the timer asks nothing', async () => {
    appStore.tillState = deviceStatus({ online: false });
    await open();
    await press('m');
    expect(text()).toContain('Offline');
    await vi.advanceTimersByTimeAsync(15000);
    expect(till.commands()).not.toContain('mpesa_payments');
  });

  test('up to three payments new since the last refresh are highlighted, none in the first list', async () => {
    function payment(n: number): RecentMpesaPayment {
      return { ...PAYMENTS[0], uuid: `new-${n}`, trans_id: `TKL4XQ2M${n}A`, amount_cents: 1000 * n };
    }
    function arriving(): string[] {
      return Array.from(document.querySelectorAll('.arriving'), (b) => b.textContent?.match(/TKL4XQ2M\dA/)?.[0] ?? '');
    }
    await open();
    await press('m');
    expect(arriving()).toEqual([]);
    till.answers.mpesa_payments = [payment(1), payment(2), ...PAYMENTS];
    await vi.advanceTimersByTimeAsync(5000);
    flushSync();
    expect(arriving()).toEqual(['TKL4XQ2M1A', 'TKL4XQ2M2A']);
    till.answers.mpesa_payments = [payment(3), payment(4), payment(5), payment(6), payment(1)];
    await vi.advanceTimersByTimeAsync(5000);
    flushSync();
    expect(arriving()).toEqual([]);
  });

  test('the list is asked again every 5 seconds while the tab is chosen', async () => {
    await open();
    await press('m');
    await vi.advanceTimersByTimeAsync(10000);
    expect(till.callsOf('mpesa_payments')).toHaveLength(3);
    await press('c');
    await vi.advanceTimersByTimeAsync(10000);
    expect(till.callsOf('mpesa_payments')).toHaveLength(3);
  });
});

describe('progress', () => {
  test('only the answer to the latest progress call is shown', async () => {
    till.holding.add('tender_progress');
    await open();
    type('Cash handed over in KES', '300');
    await click('Add cash');
    type('Cash handed over in KES', '1200');
    await click('Add cash');
    const [, first, latest] = till.held.tender_progress;
    latest.answer(tenderProgress(latest.args));
    await settle();
    first.answer(tenderProgress(first.args));
    await settle();
    expect(text()).toContain('Change KES 500');
    expect(button('Complete sale').disabled).toBe(false);
  });

  test('a failed progress call keeps the last figures and shows why', async () => {
    await open();
    till.refusals.tender_progress = 'invalid_tender';
    delete till.computed.tender_progress;
    await click('Exact KES 1,000');
    expect(text()).toContain('Left to pay KES 1,000');
    expect(errorLine()).not.toBe('');
  });
});

describe('completing', () => {
  test('Enter completes a paid sale with the cart, the drafts and the approvals', async () => {
    await open();
    type('Cash handed over in KES', '1500');
    await press('Enter', field('Cash handed over in KES'));
    expect(completed).toEqual([]);
    expect(drafts()).toHaveLength(1);
    await press('Enter', field('Cash handed over in KES'));
    expect(till.argsOf('complete_sale')).toEqual({
      session: staffSession(),
      cart: saleStore.cart(),
      tenders: [drafts()[0].tender],
      approvals: [],
    });
    expect(completed).toEqual([completedSale()]);
  });

  test('a typed weight asks a manager and completes again with the approval', async () => {
    let calls = 0;
    till.computed.complete_sale = () => {
      calls++;
      if (calls === 1) throw { code: 'typed_weight_not_allowed', message: '', detail: { line_index: 0 } };
      return completedSale();
    };
    await open();
    await click('Exact KES 1,000');
    await click('Complete sale');
    expect(approvalsStore.manager?.reason).toBe('Allow the typed weight for Sugar 2kg.');
    // Enter in the manager's dialog is the dialog's, not a second completion.
    const other = document.createElement('div');
    other.setAttribute('role', 'dialog');
    other.appendChild(document.createElement('input'));
    document.body.appendChild(other);
    await press('Enter', other.firstChild!);
    expect(till.callsOf('complete_sale')).toHaveLength(1);
    approvalsStore.manager?.resolve(typedWeightApproval);
    await settle();
    expect(till.callsOf('complete_sale').map((args) => args.approvals)).toEqual([[], [typedWeightApproval]]);
    expect(completed).toHaveLength(1);
  });

  test('a full disk says the sale was not saved and keeps the drafts', async () => {
    till.refusals.complete_sale = 'disk_full';
    await open();
    await click('Exact KES 1,000');
    await click('Complete sale');
    expect(errorLine()).toBe(
      'The disk is almost full. Free some space, then try again. The sale was not saved. Keep the customer here and call a manager.',
    );
    expect(drafts()).toHaveLength(1);
    expect(button('Complete sale').disabled).toBe(false);
  });

  test('an exchange credit above the new cart is given back and only the drafts go to the exchange', async () => {
    saleStore.reset();
    await cartOf(200000);
    appStore.exchange = { credit_cents: 300000, refund_method: 'cash', sale_receipt_number: 'T01-0040' };
    till.answers.complete_exchange = { sale: completedSale(), paid_back_cents: 100000, paid_back_method: 'mpesa' };
    await open();
    expect(text()).toContain('Exchange credit from T01-0040 KES 2,000');
    expect(text()).toContain('Give back by cash KES 1,000');
    await click('Complete sale');
    expect(till.argsOf('complete_exchange')?.tenders).toEqual([]);
    expect(appStore.exchange).toBeNull();
    expect(appStore.notices.at(-1)?.text).toBe('Give the customer back KES 1,000 by M-Pesa.');
    expect(completed).toEqual([completedSale()]);
  });
});

describe('the number pad and credit', () => {
  test('the pad types into the cash field', async () => {
    await open();
    for (const key of ['1', '0', '0', '0']) await click(key);
    expect(field('Cash handed over in KES').value).toBe('1000');
    await click('Add cash');
    expect(drafts().map((d) => d.tender.amount_cents)).toEqual([100000]);
  });

  test('credit is offered for a customer who may buy on credit, and offline without a limit it needs the internet', async () => {
    saleStore.customer = { customer_uuid: 'cust-1', name: 'Baraka', credit_enabled: true, credit_available_cents: null };
    appStore.tillState = deviceStatus({ online: false });
    await open();
    await press('r');
    expect(chosenTab()).toBe('Credit (pay later)');
    expect(text()).toContain('On credit for Baraka');
    expect(text()).toContain('Available: no limit');
    expect(text()).toContain('Credit sales need the internet.');
    expect(document.querySelector('input')).toBeNull();
  });

  test('an amount put on credit is added as a credit draft', async () => {
    saleStore.customer = { customer_uuid: 'cust-1', name: 'Baraka', credit_enabled: true, credit_available_cents: 500000 };
    await open();
    await press('R');
    expect(text()).toContain('Available: KES 5,000');
    await click('Put on credit');
    expect(drafts().map((d) => [d.label, d.tender])).toEqual([
      ['On credit', { method: 'credit', amount_cents: 100000, status: 'confirmed' }],
    ]);
  });
});

describe('a bill', () => {
  const bill = {
    saleUuid: 'tab-1',
    totalCents: 750000,
    paidOnPhoneCents: 0,
    depositCents: 0,
    depositExtraCents: 0,
    label: 'Table 4',
    shares: [] as number[],
    customer: null,
  };

  async function openBill(fields: Partial<typeof bill>): Promise<void> {
    screen = mount(PayScreen, {
      target: document.body,
      props: { bill: { ...bill, ...fields }, onclose: () => closed++, oncompleted: (done: unknown) => completed.push(done) },
    });
    await settle();
  }

  test('the next guest share is suggested for a card; cash leaves the amount empty', async () => {
    await openBill({ shares: [250000, 250000, 250000] });
    expect(text()).toContain('Table 4');
    expect(text()).toContain('Back to bill');
    expect(text()).toContain('Guest 1 of 3');
    await press('k');
    expect(field('Amount (KES)').value).toBe('2500');
    type('Approval code from the PDQ slip', 'A1');
    await click('Add card payment');
    await press('k');
    expect(field('Amount (KES)').value).toBe('2500');
    await press('c');
    expect(field('Cash handed over in KES').value).toBe('');
    // The bill's drafts are the screen's own.
    expect(drafts()).toEqual([]);
  });

  test("a guest's share is struck through once the payments reach it, however many there are", async () => {
    await openBill({ totalCents: 85000, shares: [42500, 42500] });
    const struck = () =>
      Array.from(document.querySelectorAll('[aria-label="Each guest\'s share"] li.done'), (li) => li.textContent?.replace(/\s+/g, ' ').trim());
    type('Cash handed over in KES', '5');
    await click('Add cash');
    expect(text()).toContain('Left to pay KES 845');
    expect(struck()).toEqual([]);
    await press('k');
    expect(field('Amount (KES)').value).toBe('420');
    await press('c');
    type('Cash handed over in KES', '420');
    await click('Add cash');
    expect(struck()).toEqual(['Guest 1 of 2KES 425']);
    type('Cash handed over in KES', '500');
    await click('Add cash');
    expect(struck()).toEqual(['Guest 1 of 2KES 425', 'Guest 2 of 2KES 425']);
  });

  test('a deposit left over must be refunded or kept before the bill is paid', async () => {
    till.answers.pay_tab = { paid: true };
    await openBill({ totalCents: 100000, depositCents: 300000, depositExtraCents: 5050 });
    expect(text()).toContain('Deposit left over: KES 51');
    await click('Exact KES 1,000');
    expect(button('Complete sale').disabled).toBe(true);
    const keep = Array.from(document.querySelectorAll<HTMLButtonElement>('[role="radio"]')).find((b) => b.textContent === 'Keep');
    keep!.click();
    await settle();
    await click('Complete sale');
    expect(till.argsOf('pay_tab')).toEqual({
      session: staffSession(),
      saleUuid: 'tab-1',
      tenders: [{ method: 'cash', amount_cents: 100000, tendered_cents: 100000, reference: null, status: 'confirmed' }],
      approvals: [],
      ageConfirmed: false,
      depositExtra: 'keep',
    });
    expect(completed).toEqual([{ paid: true }]);
  });

  test.each([
    [true, 1, ''],
    [false, 0, 'Take the drink off the bill first.'],
  ])('the guest being of age (%s) decides whether the bill is paid', async (adult, paid, message) => {
    till.computed.pay_tab = (args) => {
      if (!args.ageConfirmed) throw { code: 'age_check_needed', message: '', detail: {} };
      return { paid: true };
    };
    await openBill({ totalCents: 100000 });
    await click('Exact KES 1,000');
    await click('Complete sale');
    expect(approvalsStore.confirmation?.text).toBe('Is the guest 18 or older?');
    approvalsStore.confirmation?.resolve(adult);
    await settle();
    expect(completed).toHaveLength(paid);
    expect(errorLine()).toBe(message);
  });
});
