// @vitest-environment jsdom
// Moving the till to another business, on a fake till: the manager's PIN, an unfinished sale, an open shift,
// the counts and the sign-out of the till.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { deviceStatus, FakeTill, openShift, screenSettings, staffSession } from '../../lib/appStore.fixture';
import type { Approval } from '../../lib/bridge';
import { formatTime } from '../../lib/format';
import { recallSwitch } from '../../lib/switching';
import CloseShiftFake from './CloseShiftFake.svelte';
import { useCloseShiftDialog } from './closeShiftDialog';
import SwitchBusinessDialog from './SwitchBusinessDialog.svelte';

const cart = vi.hoisted(() => ({
  isEmpty: true,
  cart: () => ({ lines: [{ item_uuid: 'item-1', quantity: '1' }] }),
  reset() {
    this.isEmpty = true;
  },
}));
vi.mock('../../lib/cartStore.svelte', () => ({ cartStore: cart }));

const approval: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-9',
  manager_name: 'Achieng',
  permission: 'tenant.pos.devices.manage',
  approved_at: 1766000001000,
};
const manager = staffSession({
  session_uuid: 'sess-9',
  staff_uuid: 'staff-9',
  staff_name: 'Achieng',
  role: 'manager',
  permissions: ['tenant.pos.devices.manage'],
});
const switchRecord = { server: 'https://office.example/api/v1', from: 'Mama Oliech' };

let till: FakeTill;
let shown: Record<string, unknown> | null = null;
let onclose: ReturnType<typeof vi.fn>;

function open() {
  shown = mount(SwitchBusinessDialog as never, { target: document.body, props: { onclose } });
  flushSync();
}

function close() {
  if (shown) unmount(shown);
  shown = null;
  flushSync();
}

async function settle() {
  for (let i = 0; i < 8; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function typePin(digits: string) {
  for (const key of digits) {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    flushSync();
  }
  await settle();
}

function title(): string {
  return document.querySelector('[role="dialog"] h2')?.textContent ?? '';
}

function text(): string {
  return document.querySelector('[role="dialog"] .content')?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function buttons(): string[] {
  return Array.from(document.querySelectorAll('[role="dialog"] footer button'), (b) => b.textContent!.trim());
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

function typeInto(value: string) {
  const input = document.querySelector<HTMLInputElement>('input[type="text"]')!;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  till = new FakeTill().ready();
  Object.assign(till.answers, {
    verify_manager: approval,
    sign_in: manager,
    unsynced_record_count: 0,
    parked_sales: [],
    sign_out_of_till: null,
    park_sale: { id: 'parked-1' },
  });
  appStore.tillState = deviceStatus();
  appStore.useSettings(screenSettings());
  cart.isEmpty = true;
  onclose = vi.fn(() => close());
});

afterEach(() => {
  close();
  document.body.innerHTML = '';
  useCloseShiftDialog(null);
  appStore.switchBusiness(null);
  appStore.forgetTill();
  appStore.tillState = null;
  till.close();
  vi.restoreAllMocks();
});

describe('the manager PIN', () => {
  test('asks a manager or owner of the business for their PIN', () => {
    open();
    expect(title()).toBe('Switch business');
    expect(text()).toContain('Manager or owner of Mama Oliech');
    expect(document.querySelector('input[type="password"]')!.getAttribute('aria-label')).toBe('Manager or owner PIN');
    expect(document.querySelectorAll('.dot')).toHaveLength(4);
  });

  test('without a device record the business is "this business", and the PIN length follows the settings', () => {
    appStore.tillState = deviceStatus({ device: null });
    appStore.useSettings(screenSettings({ pin_length: 6 }));
    open();
    expect(text()).toContain('Manager or owner of this business');
    expect(document.querySelectorAll('.dot')).toHaveLength(6);
  });

  test.each([
    { refused: 'verify_manager', code: 'approval_refused', shown: 'No manager with that PIN can approve this.' },
    { refused: 'sign_in', code: 'pin_locked_until_manager', shown: 'Locked after too many wrong PINs.' },
  ])('a refusal of $refused shows on the pad and stays', async ({ refused, code, shown: line }) => {
    till.refusals[refused] = code;
    open();
    await typePin('1234');
    expect(title()).toBe('Switch business');
    expect(document.querySelector('[role="alert"]')!.textContent).toBe(line);
    expect(till.commands()).not.toContain('current_shift');
  });
});

describe('a till with nothing to lose', () => {
  test('signs the till out and leaves it in setup with the switch record', async () => {
    open();
    await typePin('2580');
    expect(till.argsOf('verify_manager')).toEqual({ pin: '2580', permission: 'tenant.pos.devices.manage' });
    expect(till.argsOf('sign_in')).toEqual({ staffUuid: 'staff-9', pin: '2580' });
    expect(till.commands()).toContain('sync_now');
    expect(title()).toBe('Switch business');
    expect(text()).toBe('Everything is synced.');
    expect(buttons()).toEqual(['Cancel', 'Sign out of Mama Oliech']);

    till.answers.state = deviceStatus({ enrolled: false, device: null });
    button('Sign out of Mama Oliech').click();
    await settle();
    expect(till.argsOf('sign_out_of_till')).toEqual({ session: manager, approval: null, typedConfirmation: null });
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(appStore.screen).toBe('setup');
    expect(appStore.switchingBusiness).toEqual(switchRecord);
    expect(recallSwitch()).toEqual(switchRecord);
    // The manager's session went with the till's data.
    expect(till.commands()).not.toContain('sign_out');
  });

  test('offline, it checks without syncing first', async () => {
    appStore.tillState = deviceStatus({ online: false });
    till.answers.current_shift = new Promise(() => {});
    open();
    await typePin('2580');
    expect(text()).toBe('Checking…');
    expect(till.commands()).not.toContain('sync_now');
  });

  test('online, the wait reads "Syncing…"', async () => {
    till.answers.current_shift = new Promise(() => {});
    open();
    await typePin('2580');
    expect(text()).toBe('Syncing…');
  });
});

test('with unsynced records the delete button waits for the phrase, and no advice is given', async () => {
  till.answers.unsynced_record_count = 2;
  open();
  await typePin('2580');
  expect(text()).toBe('2 records not synced yet. To delete anyway, type DELETE 2 RECORDS');
  expect(button('Delete and sign out').disabled).toBe(true);
  typeInto('DELETE 2 RECORD');
  expect(button('Delete and sign out').disabled).toBe(true);
  typeInto('DELETE 2 RECORDS');
  expect(button('Delete and sign out').disabled).toBe(false);
});

describe('closing before the switch', () => {
  test.each(['Cancel', 'Close'])('"%s" after the PIN signs the manager out again', async (name) => {
    open();
    await typePin('2580');
    button(name).click();
    await settle();
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(till.argsOf('sign_out')).toEqual({ session: manager });
    expect(till.commands()).not.toContain('sign_out_of_till');
  });

  test('before the PIN nobody is signed out', async () => {
    open();
    button('Close').click();
    await settle();
    expect(onclose).toHaveBeenCalled();
    expect(till.commands()).toEqual([]);
  });

  test('a failed sign-out of the manager is written to the console', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    till.refusals.sign_out = 'database_busy';
    open();
    await typePin('2580');
    button('Cancel').click();
    await settle();
    expect(log).toHaveBeenCalledWith('The manager who approved the business switch could not be signed out.');
  });

  test('closed while the PIN is checked, the session that arrives is signed out', async () => {
    let answer: (session: unknown) => void = () => {};
    till.answers.sign_in = new Promise((resolve) => (answer = resolve));
    open();
    await typePin('2580');
    button('Close').click();
    answer(manager);
    await settle();
    expect(till.argsOf('sign_out')).toEqual({ session: manager });
    expect(till.commands()).not.toContain('current_shift');
  });
});

test('a failed check offers to try again', async () => {
  till.refusals.current_shift = 'database_busy';
  open();
  await typePin('2580');
  expect(title()).toBe('Switch business');
  expect(text()).toBe('The till is busy printing or syncing. Try again in a moment.');
  expect(buttons()).toEqual(['Cancel', 'Try again']);
  delete till.refusals.current_shift;
  button('Try again').click();
  await settle();
  expect(text()).toBe('Everything is synced.');
});

describe('an open shift', () => {
  const otieno = { ...openShift('staff-3'), staff_name: 'Otieno' };

  test.each([
    {
      case: 'the manager’s own',
      shift: { ...openShift('staff-9'), staff_name: 'Achieng' },
      permissions: ['tenant.pos.devices.manage'],
      text: 'Your shift is open. Close it to switch business.',
      buttons: ['Cancel', 'Close your shift'],
    },
    {
      case: 'another cashier’s, with a manager of shifts',
      shift: otieno,
      permissions: ['tenant.pos.devices.manage', 'tenant.pos.shifts.manage'],
      text: "Otieno's shift is open. Close it to switch business.",
      buttons: ['Cancel', "Close Otieno's shift"],
    },
    {
      case: 'another cashier’s, with a manager who may not close it',
      shift: otieno,
      permissions: ['tenant.pos.devices.manage'],
      text: "Otieno's shift is open. Close it to switch business. Only Otieno or a manager can close it.",
      buttons: ['Cancel'],
    },
  ])('$case', async ({ shift, permissions, text: line, buttons: offered }) => {
    till.answers.current_shift = shift;
    till.answers.sign_in = { ...manager, permissions };
    open();
    await typePin('2580');
    expect(title()).toBe('Shift open');
    expect(text()).toBe(line);
    expect(buttons()).toEqual(offered);
    expect(appStore.shift).toEqual(shift);
  });

  test('closing it shows the report, then checks the till again', async () => {
    useCloseShiftDialog(CloseShiftFake as never);
    till.answers.current_shift = { ...openShift('staff-9'), staff_name: 'Achieng' };
    open();
    await typePin('2580');
    button('Close your shift').click();
    flushSync();
    expect(document.querySelector('[data-close-shift]')!.getAttribute('data-close-shift')).toBe('staff-9');
    button('Back out').click();
    flushSync();
    expect(title()).toBe('Shift open');

    button('Close your shift').click();
    flushSync();
    till.answers.current_shift = null;
    const before = till.commands().filter((c) => c === 'current_shift').length;
    button('Count and close').click();
    await settle();
    // The shell shows the report; the switch waits.
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(till.commands().filter((c) => c === 'current_shift')).toHaveLength(before);
    appStore.closedShift = null;
    await settle();
    expect(text()).toBe('Everything is synced.');
  });

  test('without a close-shift dialog the shift step stays', async () => {
    till.answers.current_shift = { ...openShift('staff-9'), staff_name: 'Achieng' };
    open();
    await typePin('2580');
    button('Close your shift').click();
    flushSync();
    expect(title()).toBe('Shift open');
  });
});

describe('an unfinished sale', () => {
  beforeEach(() => {
    cart.isEmpty = false;
  });

  test.each([
    { locked: null, line: 'A sale is not finished.', label: 'Achieng', owner: null },
    { locked: staffSession(), line: "Wanjiru's sale is not finished.", label: 'Wanjiru', owner: 'staff-1' },
  ])('is suspended for $label, then the till is checked', async ({ locked, line, label, owner }) => {
    appStore.lockedSession = locked;
    open();
    await typePin('2580');
    expect(title()).toBe('Unfinished sale');
    expect(text()).toBe(line);
    expect(buttons()).toEqual(['Cancel', 'Suspend it']);
    button('Suspend it').click();
    await settle();
    const args = till.argsOf('park_sale')!;
    expect(args.session).toEqual(manager);
    expect(args.cart).toEqual(cart.cart());
    expect(args.label).toMatch(new RegExp(`^${label}'s sale \\d\\d:\\d\\d$`));
    expect([formatTime(Date.now()), formatTime(Date.now() - 60000)]).toContain(String(args.label).slice(-5));
    expect(args.ownerStaffUuid).toBe(owner);
    expect(cart.isEmpty).toBe(true);
    expect(text()).toBe('Everything is synced.');
  });

  test('a failed suspend shows the error and stays', async () => {
    till.refusals.park_sale = 'disk_full';
    open();
    await typePin('2580');
    button('Suspend it').click();
    await settle();
    expect(title()).toBe('Unfinished sale');
    expect(text()).toBe('A sale is not finished. The disk is almost full. Free some space, then try again.');
    expect(cart.isEmpty).toBe(false);
  });
});
