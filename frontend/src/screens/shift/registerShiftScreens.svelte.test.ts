// @vitest-environment jsdom
// The sale screen with the shift dialogs registered as the app does: F8 opens the cash menu, F9 the shift summary,
// and the cash menu's "Close the shift" gives way to the close-shift dialog.
import { flushSync, mount, unmount } from 'svelte';
import { afterAll, afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { saleStore } from '../../lib/saleStore.svelte';
import { useSaleDialog } from '../sale/saleDialogs';
import SaleScreen from '../sale/SaleScreen.svelte';
import { saleScreenTill, type SaleTill } from '../sale/saleTill.fixture';
import { useCloseShiftDialog } from '../switch/closeShiftDialog';
import { registerShiftScreens } from './registerShiftScreens';
import { OPENED_AT, shiftReport } from './shiftReport.fixture';

vi.mock('../../lib/errorTone', () => ({ playErrorTone: vi.fn() }));

let till: SaleTill;
let shown: Record<string, unknown> | null = null;

async function settle(): Promise<void> {
  for (let i = 0; i < 6; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function press(key: string): Promise<void> {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  await settle();
}

function dialogTitle(): string | null {
  return document.querySelector('.dialog[role="dialog"] h2')?.textContent ?? null;
}

beforeAll(registerShiftScreens);

afterAll(() => {
  useSaleDialog('cash', null);
  useCloseShiftDialog(null);
});

beforeEach(async () => {
  till = saleScreenTill({ parked_sales: [], saved_shift_count: null, x_report: shiftReport() });
  appStore.useSettings(screenSettings());
  appStore.session = staffSession();
  appStore.shift = { shift_uuid: 'shift-1', staff_uuid: 'staff-1', staff_name: 'Wanjiru', opened_at: OPENED_AT, opening_float_cents: 500000 };
  saleStore.reset();
  shown = mount(SaleScreen, { target: document.body, props: {} });
  flushSync();
  await settle();
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  await settle();
  document.body.innerHTML = '';
  saleStore.reset();
  appStore.session = null;
  appStore.shift = null;
  appStore.useSettings(null);
  till.close();
});

test('F8 opens the cash menu, whose "Close the shift" opens the close-shift dialog', async () => {
  await press('F8');
  expect(dialogTitle()).toBe('Cash');
  Array.from(document.querySelectorAll('button'))
    .find((b) => b.textContent?.trim() === 'Close the shift')!
    .click();
  await settle();
  expect(dialogTitle()).toBeNull();
  expect(document.querySelector('[role="dialog"][aria-label="Close the shift"]')?.textContent).toContain(
    'Count the cash in the drawer',
  );
});

test('F9 opens the shift summary and loads it', async () => {
  await press('F9');
  expect(dialogTitle()).toBe('Shift summary');
  expect(till.callsOf('x_report')).toEqual([{ session: appStore.session }]);
});
