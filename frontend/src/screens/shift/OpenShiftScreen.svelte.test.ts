// @vitest-environment jsdom
// Opening a shift: the float count, the no-float question, the note about an unexpected float, another cashier's
// open shift and a required update.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deviceStatus, screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import { SaleTill } from '../sale/saleTill.fixture';
import OpenShiftScreen from './OpenShiftScreen.svelte';
import { button, click, countTotal, settle, typeInto } from '../dom.fixture';
import { OPENED_AT } from './shiftReport.fixture';

let till: SaleTill;
let shown: Record<string, unknown> | null = null;

const opened = { shift_uuid: 'shift-9', staff_uuid: 'staff-1', staff_name: 'Wanjiru', opened_at: OPENED_AT, opening_float_cents: 400000 };

async function show(): Promise<void> {
  shown = mount(OpenShiftScreen, { target: document.body });
  flushSync();
  await settle();
}

function noteField(): HTMLTextAreaElement | null {
  return document.querySelector('textarea');
}

beforeEach(() => {
  till = new SaleTill();
  till.answers.open_shift = opened;
  till.answers.current_shift = opened;
  appStore.tillState = deviceStatus();
  appStore.useSettings(screenSettings());
  appStore.session = staffSession();
  appStore.shift = null;
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.confirmation?.resolve(false);
  await settle();
  document.body.innerHTML = '';
  appStore.session = null;
  appStore.shift = null;
  appStore.closedShift = null;
  appStore.tillState = null;
  appStore.useSettings(null);
  till.close();
  vi.restoreAllMocks();
});

describe('the float count', () => {
  test('a counted float opens the shift with a null note, sets the shift and reads the state again', async () => {
    await show();
    await countTotal('4,000');
    await click('Open shift with KES 4,000');
    expect(till.callsOf('open_shift')).toEqual([
      { session: appStore.session, openingFloatCents: 400000, floatSource: 'drawer', floatNote: null },
    ]);
    expect(appStore.shift).toEqual(opened);
    expect(till.commands()).toContain('state');
  });

  test('nothing counted asks "Open the shift with no float?"; "Count again" sends nothing, yes opens with 0', async () => {
    await show();
    await click('Open shift with KES 0');
    expect(approvalsStore.confirmation).toMatchObject({
      title: 'Open the shift with no float?',
      text: '',
      confirmLabel: 'Open with KES 0',
      cancelLabel: 'Count again',
    });
    expect(button('Open shift with KES 0')?.disabled).toBe(true);
    approvalsStore.confirmation!.resolve(false);
    await settle();
    expect(till.callsOf('open_shift')).toEqual([]);
    expect(button('Open shift with KES 0')?.disabled).toBe(false);
    await click('Open shift with KES 0');
    approvalsStore.confirmation!.resolve(true);
    await settle();
    expect(till.callsOf('open_shift')).toHaveLength(1);
    expect(till.callsOf('open_shift')[0].openingFloatCents).toBe(0);
  });

  test('a float other than the expected one asks why first, and waits for a note', async () => {
    appStore.useSettings(screenSettings({ expected_float_cents: 500000 }));
    await show();
    await countTotal('4000');
    await click('Open shift with KES 4,000');
    expect(till.callsOf('open_shift')).toEqual([]);
    expect(document.body.textContent).toContain('The expected float is KES 5,000. Why is this count different?');
    expect(document.activeElement).toBe(noteField());
    expect(button('Open shift with KES 4,000')?.disabled).toBe(true);
    await typeInto(noteField()!, '   ');
    expect(button('Open shift with KES 4,000')?.disabled).toBe(true);
    await typeInto(noteField()!, ' Owner took 1,000 ');
    await click('Open shift with KES 4,000');
    expect(till.callsOf('open_shift')[0].floatNote).toBe('Owner took 1,000');
  });

  test('"float_note_required" names the till\'s expected float even without one in the settings', async () => {
    till.computed.open_shift = () => {
      throw { code: 'float_note_required', message: 'note', detail: { expected_cents: 300000 } };
    };
    await show();
    await countTotal('4000');
    await click('Open shift with KES 4,000');
    expect(document.body.textContent).toContain('The expected float is KES 3,000. Why is this count different?');
    expect(document.querySelector('.error-text')).toBeNull();
    expect(appStore.shift).toBeNull();
  });

  test('Enter in the total field opens the shift, and does nothing while the note is still missing', async () => {
    appStore.useSettings(screenSettings({ expected_float_cents: 400000 }));
    await show();
    await countTotal('3,500');
    const enter = async () => {
      document.querySelector('input[inputmode="decimal"]')!.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
      );
      await settle();
    };
    await enter();
    expect(document.activeElement).toBe(noteField());
    await enter();
    expect(till.callsOf('open_shift')).toEqual([]);
    await typeInto(noteField()!, 'Short at the start');
    await enter();
    expect(till.callsOf('open_shift')).toMatchObject([{ openingFloatCents: 350000, floatNote: 'Short at the start' }]);
  });

  test('another refusal shows its text and keeps the count', async () => {
    till.refusals.open_shift = 'shift_already_open';
    delete till.answers.open_shift;
    await show();
    await countTotal('4000');
    await click('Open shift with KES 4,000');
    expect(document.querySelector('.error-text')?.getAttribute('role')).toBe('alert');
    expect(document.querySelector('.error-text')?.textContent).not.toBe('');
    expect(button('Open shift with KES 4,000')?.disabled).toBe(false);
  });
});

describe('other faces', () => {
  const theirs = { shift_uuid: 'shift-2', staff_uuid: 'staff-7', staff_name: 'Otieno', opened_at: OPENED_AT, opening_float_cents: 0 };

  test('the count takes the keys whenever the float card comes into sight; a note asked for keeps them', async () => {
    const firstField = () => document.querySelector('input[aria-label="Number of KES 1,000 notes"]');
    // How the card comes into sight: at once, or once something that stood in its place or over it goes.
    const ways: { name: string; before?: () => void; after?: () => void }[] = [
      { name: 'signed in' },
      { name: 'another cashier\'s shift closed', before: () => (appStore.shift = theirs), after: () => (appStore.shift = null) },
      {
        name: 'the update installed',
        before: () => (appStore.tillState = deviceStatus({ update_required: true })),
        after: () => (appStore.tillState = deviceStatus()),
      },
      {
        name: 'the shift-closed report done',
        before: () => (appStore.closedShift = { report: {}, closedOtherCashier: true, closedDuringSwitch: false }),
        after: () => (appStore.closedShift = null),
      },
    ];
    for (const way of ways) {
      const behind = document.body.appendChild(document.createElement('input'));
      behind.focus();
      way.before?.();
      await show();
      if (way.after) {
        expect(document.activeElement, way.name).toBe(behind);
        way.after();
        await settle();
      }
      expect(document.activeElement, way.name).toBe(firstField());
      unmount(shown!);
      shown = null;
      document.body.innerHTML = '';
    }

    appStore.useSettings(screenSettings({ expected_float_cents: 500000 }));
    await show();
    await countTotal('4000');
    await click('Open shift with KES 4,000');
    expect(document.activeElement).toBe(noteField());
    // The card drawn again with the note still asked for.
    appStore.tillState = deviceStatus({ update_required: true });
    await settle();
    appStore.tillState = deviceStatus();
    await settle();
    expect(firstField()).not.toBeNull();
    expect(document.activeElement).toBe(noteField());
  });

  test('a cashier facing another cashier\'s shift is told a manager can close it, and may only sign out', async () => {
    appStore.shift = theirs;
    const signOut = vi.spyOn(appStore, 'signOut').mockResolvedValue();
    await show();
    expect(document.querySelector('h2')?.textContent).toBe("Otieno's shift is open on this drawer");
    expect(document.body.textContent).toContain('Opened at 09:00. A manager can close it.');
    expect(button("Close Otieno's shift")).toBeUndefined();
    await click('Sign out');
    expect(signOut).toHaveBeenCalledTimes(1);
  });

  test('a manager closes it through the close-shift dialog and comes back to the screen', async () => {
    appStore.shift = theirs;
    appStore.session = staffSession({ permissions: ['tenant.pos.shifts.manage'] });
    till.answers.parked_sales = [];
    till.answers.saved_shift_count = null;
    await show();
    expect(document.body.textContent).toContain('Opened at 09:00.');
    expect(document.body.textContent).not.toContain('A manager can close it.');
    await click("Close Otieno's shift");
    expect(document.querySelector('[aria-label="Close the shift"]')?.textContent).toContain("Count the cash in Otieno's drawer");
    await click('Back');
    expect(document.querySelector('[aria-label="Close the shift"]')).toBeNull();
    expect(document.querySelector('h2')?.textContent).toBe("Otieno's shift is open on this drawer");
  });

  test('a required update shows "Update required" and a sign-out', async () => {
    appStore.tillState = deviceStatus({ update_required: true });
    await show();
    expect(document.querySelector('h2')?.textContent).toBe('Update required');
    expect(document.body.textContent).toContain('A manager can install it from Settings, Till.');
    expect(button('Sign out')).toBeDefined();
    expect(document.querySelector('.cash-count')).toBeNull();
  });
});
