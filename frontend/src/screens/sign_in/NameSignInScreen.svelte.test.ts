// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deviceStatus, screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import { cartStore } from '../../lib/cartStore.svelte';
import type { Cart } from '../../lib/saleStore.svelte';
import type { Approval, JsonObject } from '../../lib/bridge';
import { refused, ScriptedTill, settle } from '../scriptedTill.fixture';
import NameSignInScreen from './NameSignInScreen.svelte';
import type { SignInCart } from './signInCart';
import { shownStaff, type StaffForSignIn } from './staffList';

const NOW = Date.UTC(2026, 11, 18, 11, 0);
// 14:05 in Nairobi.
const LOCK_END = Date.UTC(2026, 11, 18, 11, 5);
const approval: Approval = {
  approval_uuid: 'ap-1',
  manager_staff_uuid: 'staff-9',
  manager_name: 'Otieno',
  permission: 'tenant.staff.pins.manage',
  approved_at: NOW,
};

function member(n: number, fields: Partial<StaffForSignIn> = {}): StaffForSignIn {
  return {
    staff_uuid: `staff-${n}`,
    name: `Member ${n}`,
    role: 'cashier',
    has_pin: true,
    last_signed_in_at: null,
    locked_until: null,
    locked_until_manager: false,
    ...fields,
  };
}

const amina = member(1, { name: 'Amina Otieno' });
const brian = member(2, { name: 'Brian Kamau', role: 'merchant_manager' });
const wanjiru = member(3, { name: 'Wanjiru' });

// The open sale: whether there is one and its repricing here; its record and emptying in the shell's cart.
class FakeCart implements SignInCart {
  isEmpty = false;
  cleared = 0;
  repriced = 0;
  reprice() {
    this.repriced++;
  }
}

let till: ScriptedTill;
let cart: FakeCart;
let shown: Record<string, unknown> | null = null;

async function show(staff: StaffForSignIn[]) {
  till.answers.staff_for_sign_in = staff;
  shown = mount(NameSignInScreen, { target: document.body, props: { cart } });
  await settle();
  flushSync();
}

function button(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === name);
}

async function click(name: string) {
  const found = button(name);
  if (!found) throw new Error(`no button ${name}`);
  found.click();
  await settle();
  flushSync();
}

function memberButton(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll<HTMLButtonElement>('[aria-label="Staff"] button')).find((b) =>
    b.textContent?.includes(name),
  );
  if (!found) throw new Error(`no member ${name}`);
  return found;
}

function shownNames(): string[] {
  return Array.from(document.querySelectorAll('[aria-label="Staff"] .strong'), (e) => e.textContent ?? '');
}

async function typePin(pin: string) {
  for (const digit of pin) {
    button(digit)!.click();
    flushSync();
  }
  await settle();
  flushSync();
}

function pinError(): string | null {
  return document.querySelector('.pin-pad [role="alert"]')?.textContent ?? null;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  appStore.now = NOW;
  appStore.tillState = deviceStatus();
  appStore.settings = screenSettings();
  appStore.session = null;
  appStore.lockedSession = null;
  cart = new FakeCart();
  const fake = cart;
  vi.spyOn(cartStore, 'cart').mockReturnValue({ lines: [{ item: 'Chapati' }] } as unknown as Cart);
  vi.spyOn(cartStore, 'reset').mockImplementation(() => {
    fake.cleared++;
    fake.isEmpty = true;
  });
  till = new ScriptedTill({ take_ready_notices: [] });
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  vi.restoreAllMocks();
  vi.useRealTimers();
  till.close();
  appStore.tillState = null;
  appStore.settings = null;
  appStore.session = null;
  appStore.lockedSession = null;
  appStore.notices = [];
});

describe('staff list', () => {
  test.each([
    [12, false],
    [13, true],
  ])('%i staff: search box shown %s', async (count, search) => {
    await show(Array.from({ length: count }, (_, i) => member(i + 1)));
    expect(document.body.textContent?.includes('Find your name')).toBe(search);
    expect(document.querySelector('input[placeholder="Type part of a name"]') !== null).toBe(search);
    expect(shownNames()).toHaveLength(count);
  });

  test('the search is trimmed and lower-cased and matches anywhere in a name', () => {
    const staff = [amina, brian, wanjiru, member(4, { name: 'OTIS' })];
    expect(shownStaff(staff, '  oT ', null).map((e) => e.name)).toEqual(['Amina Otieno', 'OTIS']);
    expect(shownStaff(staff, '', null)).toHaveLength(4);
  });

  test('the member of the locked session comes first, unless the search leaves them out', () => {
    const staff = [amina, brian, wanjiru];
    expect(shownStaff(staff, '', 'staff-3').map((e) => e.name)).toEqual(['Wanjiru', 'Amina Otieno', 'Brian Kamau']);
    expect(shownStaff(staff, 'a', 'staff-3').map((e) => e.name)).toEqual(['Wanjiru', 'Amina Otieno', 'Brian Kamau']);
    expect(shownStaff(staff, 'br', 'staff-3').map((e) => e.name)).toEqual(['Brian Kamau']);
  });

  test('shows the till, the empty list and a failed load', async () => {
    await show([]);
    expect(document.querySelector('h1')?.textContent).toBe('Who is selling?');
    expect(document.body.textContent).toContain('Front till · Westlands');
    expect(document.body.textContent).toContain('No staff on this till. Add staff in the merchant app.');
    unmount(shown!);
    till.answers.staff_for_sign_in = refused('database_busy');
    shown = mount(NameSignInScreen, { target: document.body, props: { cart } });
    await settle();
    flushSync();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      'The till is busy printing or syncing. Try again in a moment.',
    );
  });

  test.each([
    ['online', true, 'Uses the merchant app PIN'],
    ['offline', false, 'Needs the internet to sign in'],
  ])('a member without a till PIN while %s reads "%s"', async (_, online, note) => {
    appStore.tillState = deviceStatus({ online });
    await show([amina, member(5, { name: 'Juma', has_pin: false })]);
    expect(memberButton('Juma').querySelector('.note')?.textContent).toBe(note);
    expect(memberButton('Amina').querySelector('.note')).toBeNull();
  });
});

describe('signing in', () => {
  test('the pad is disabled until a name is chosen, then signs that member in', async () => {
    const session = staffSession({ staff_uuid: 'staff-2', staff_name: 'Brian Kamau' });
    till.answers.sign_in = session;
    await show([amina, brian]);
    expect(document.querySelector('h2')?.textContent).toBe('Tap your name');
    expect(button('5')!.disabled).toBe(true);
    memberButton('Brian').click();
    flushSync();
    expect(memberButton('Brian').getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('h2')?.textContent).toBe('Brian Kamau');
    await typePin('1234');
    expect(till.argsOf('sign_in')).toEqual({ staffUuid: 'staff-2', pin: '1234' });
    expect(appStore.session).toEqual(session);
    expect(cart.repriced).toBe(1);
  });

  test.each([
    [{ attempts_left: 4 }, 'Wrong PIN. 4 tries left before the till locks.'],
    [{ attempts_left: 1 }, 'Wrong PIN. 1 try left before the till locks.'],
    [{}, 'Wrong PIN. 0 tries left before the till locks.'],
  ])('a wrong PIN with %j reads "%s"', async (detail, text) => {
    till.answers.sign_in = refused('wrong_pin', detail);
    await show([amina]);
    memberButton('Amina').click();
    flushSync();
    await typePin('1111');
    expect(pinError()).toBe(text);
    expect(appStore.session).toBeNull();
  });

  test.each([
    [true, 'No till PIN yet. Use the merchant app PIN.'],
    [false, 'No till PIN yet. Connect to the internet to sign in.'],
  ])('no till PIN while online is %s reads "%s"', async (online, text) => {
    appStore.tillState = deviceStatus({ online });
    till.answers.sign_in = refused('pin_not_set');
    await show([amina]);
    memberButton('Amina').click();
    flushSync();
    await typePin('1111');
    expect(pinError()).toBe(text);
  });

  test('the locking attempt reloads the list and an approval unlocks the member', async () => {
    const ask = vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers.sign_in = refused('pin_locked', { until_ms: LOCK_END });
    await show([amina, brian]);
    memberButton('Amina').click();
    flushSync();
    till.answers.staff_for_sign_in = [member(1, { name: 'Amina Otieno', locked_until: LOCK_END }), brian];
    await typePin('1111');

    expect(till.commands().filter((c) => c === 'staff_for_sign_in')).toHaveLength(2);
    expect(document.querySelector('.pin [role="alert"]')?.textContent).toBe('Locked until 14:05.');
    expect(document.querySelector('.pin-pad')).toBeNull();
    expect(memberButton('Amina').querySelector('.note')?.textContent).toBe('Locked');

    till.answers.unlock_staff = null;
    till.answers.staff_for_sign_in = [amina, brian];
    await click('Unlock');
    expect(ask).toHaveBeenCalledWith('tenant.staff.pins.manage', 'Unlock Amina Otieno.');
    expect(till.argsOf('unlock_staff')).toEqual({ staffUuid: 'staff-1', approval });
    expect(appStore.notices.map((n) => n.text)).toContain('Amina Otieno is unlocked.');
    expect(document.querySelector('.pin-pad')).not.toBeNull();
  });

  test('a timed lock leaves the screen at the clock tick after its end; a manager lock does not', async () => {
    await show([member(1, { name: 'Amina', locked_until: LOCK_END }), member(2, { name: 'Brian', locked_until_manager: true })]);
    memberButton('Brian').click();
    flushSync();
    expect(document.querySelector('.pin [role="alert"]')?.textContent).toBe('Locked after too many wrong PINs.');
    memberButton('Amina').click();
    flushSync();
    expect(document.querySelector('.pin [role="alert"]')?.textContent).toBe('Locked until 14:05.');
    appStore.now = LOCK_END + 10000;
    flushSync();
    expect(document.querySelector('.pin-pad')).not.toBeNull();
    expect(memberButton('Amina').querySelector('.note')).toBeNull();
    expect(memberButton('Brian').querySelector('.note')?.textContent).toBe('Locked');
  });

  test('closing the approval dialog leaves the member locked and calls nothing', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(null);
    await show([member(1, { name: 'Amina', locked_until_manager: true })]);
    memberButton('Amina').click();
    flushSync();
    await click('Unlock');
    expect(till.commands()).toEqual(['staff_for_sign_in']);
    expect(button('Unlock')).toBeDefined();
  });
});

describe('a sale left open at a locked till', () => {
  const cashier = staffSession({ session_uuid: 'sess-3', staff_uuid: 'staff-3', staff_name: 'Wanjiru' });
  const manager = staffSession({ session_uuid: 'sess-2', staff_uuid: 'staff-2', staff_name: 'Brian Kamau' });

  async function signInAs(name: string, session = manager) {
    till.answers.sign_in = session;
    await show([amina, brian, wanjiru]);
    memberButton(name).click();
    flushSync();
    await typePin('1234');
  }

  beforeEach(() => {
    appStore.lockedSession = cashier;
  });

  test('the locked member comes first and is chosen; signing in as them asks nothing', async () => {
    await show([amina, brian, wanjiru]);
    expect(document.body.textContent).toContain('Locked by Wanjiru');
    expect(shownNames()).toEqual(['Wanjiru', 'Amina Otieno', 'Brian Kamau']);
    expect(memberButton('Wanjiru').getAttribute('aria-pressed')).toBe('true');
    till.answers.sign_in = cashier;
    await typePin('1234');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(appStore.session).toEqual(cashier);
    expect(cart.cleared).toBe(0);
  });

  test('"Suspend it" parks the sale for its owner and signs the other person in', async () => {
    till.answers.park_sale = 'parked-1';
    await signInAs('Brian');
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe('Sale in progress');
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain("Suspend Wanjiru's sale?");
    expect(document.activeElement?.textContent?.trim()).toBe('Suspend it');
    expect(appStore.session).toBeNull();

    await click('Suspend it');
    expect(till.argsOf('park_sale')).toEqual({
      session: manager,
      cart: { lines: [{ item: 'Chapati' }] },
      label: "Wanjiru's sale 14:00",
      ownerStaffUuid: 'staff-3',
    });
    expect(cart.cleared).toBe(1);
    expect(appStore.session).toEqual(manager);
    expect(appStore.lockedSession).toBeNull();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('a failed suspend shows an error notice and keeps the dialog', async () => {
    till.answers.park_sale = refused('database_busy');
    await signInAs('Brian');
    await click('Suspend it');
    expect(appStore.notices.map((n) => [n.tone, n.text])).toContainEqual([
      'error',
      'The till is busy printing or syncing. Try again in a moment.',
    ]);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    expect(appStore.session).toBeNull();
    expect(cart.cleared).toBe(0);
  });

  test('"Sign out" signs the new session out and leaves the cart and the locked session', async () => {
    till.answers.sign_out = null;
    await signInAs('Brian');
    await click('Sign out');
    expect(till.argsOf('sign_out')).toEqual({ session: manager });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(appStore.session).toBeNull();
    expect(appStore.lockedSession).toEqual(cashier);
    expect(cart.cleared).toBe(0);
    expect(till.commands()).not.toContain('park_sale');
  });

  test('an empty cart signs the other person in without asking', async () => {
    cart.isEmpty = true;
    await signInAs('Brian');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(appStore.session).toEqual(manager);
  });
});

describe('switching business', () => {
  test('"Switch business" opens the switch and closing it leaves the screen as it was', async () => {
    await show([amina, brian]);
    memberButton('Brian').click();
    flushSync();
    await click('Switch business');
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    document.querySelector<HTMLButtonElement>('[role="dialog"] button[aria-label="Close"]')!.click();
    await settle();
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(memberButton('Brian').getAttribute('aria-pressed')).toBe('true');
  });
});
