// @vitest-environment jsdom
// The Settings dialog on a fake till: its list of sections, the preference save with the full-screen window,
// the display and lock sections, the store hub, the shortcuts, the cash drawer and the plugged sections.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { FakeTill, localPreferences, openShift, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import type { Approval } from '../../lib/bridge';
import type { PrinterRecord } from '../../lib/printerSetup';
import SectionFake from './SectionFake.svelte';
import { useSettingsSection } from './sections';
import SettingsDialog from './SettingsDialog.svelte';

const manager: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.pos.devices.manage',
  approved_at: 1766000000000,
};

const receiptPrinter: PrinterRecord = {
  id: 'pr-1',
  name: 'Counter printer',
  transport: 'network',
  address: '127.0.0.1:9100',
  role: 'receipt',
  is_default: true,
  paper_width_mm: 80,
  characters_per_line: 48,
  code_page: 'cp858',
  drawer_pin: null,
  drawer_on_ms: 50,
  drawer_off_ms: 500,
};

let till: FakeTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function open(approval: Approval | null = null): Promise<void> {
  shown = mount(SettingsDialog, { target: document.body, props: { approval, onclose: () => closed++ } });
  flushSync();
  await settle();
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent!.replace(/\s+/g, ' ').trim()) === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

function hasButton(name: string): boolean {
  return Array.from(document.querySelectorAll('button')).some((b) => b.textContent!.replace(/\s+/g, ' ').trim() === name);
}

async function press(name: string): Promise<void> {
  button(name).click();
  flushSync();
  await settle();
}

async function section(label: string): Promise<void> {
  const entry = Array.from(document.querySelectorAll('nav button')).find((b) => b.textContent!.trim() === label);
  if (!entry) throw new Error(`no section ${label}`);
  (entry as HTMLButtonElement).click();
  flushSync();
  await settle();
}

function content(): string {
  return document.querySelector('section.content')!.textContent!.replace(/\s+/g, ' ').trim();
}

function line(role: 'status' | 'alert'): string | null {
  const found = Array.from(document.querySelectorAll(`[role="${role}"]`));
  return found.length === 0 ? null : found.map((f) => f.textContent).join(' | ');
}

function pressed(name: string): string | null {
  return button(name).getAttribute('aria-pressed');
}

async function typeInto(input: HTMLInputElement, text: string): Promise<void> {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  await settle();
}

function shellCalls(): { key: string; value: unknown }[] {
  return till.transport.calls
    .filter((c) => c.key.startsWith('plugin:window|'))
    .map((c) => ({ key: c.key, value: (c.args as { value?: unknown }).value }));
}

beforeEach(() => {
  till = new FakeTill().ready();
  Object.assign(till.answers, {
    printers: [],
    discover_printers: [],
    hub_status: { runs_here: false, address: null, reachable: false, source: null, fingerprint_known: false },
  });
  till.shell = { 'plugin:window|set_fullscreen': null, 'plugin:window|set_always_on_top': null };
  appStore.applyPreferences(localPreferences({ full_screen: false }));
  appStore.session = staffSession({ permissions: ['tenant.pos.devices.manage'] });
  appStore.shift = null;
  appStore.useSettings(null);
  closed = 0;
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-theme');
  useSettingsSection('scanner', undefined);
  useSettingsSection('till', undefined);
  appStore.preferences = null;
  appStore.session = null;
  till.close();
});

describe('settings frame', () => {
  test('opens on the receipt printer with its entry marked current, among the eleven sections', async () => {
    await open();
    expect(document.querySelector('[role="dialog"] h2')!.textContent).toBe('Settings');
    const entries = Array.from(document.querySelectorAll('nav[aria-label="Settings sections"] button'), (b) =>
      b.textContent!.replace(/\s+/g, ' ').trim(),
    );
    expect(entries).toEqual([
      'Back to sale',
      'Receipt printer',
      'Cash drawer',
      'Scanner',
      'Scale',
      'Scale barcodes',
      'Label printer',
      'Display',
      'Till',
      'Store hub',
      'Lock and full screen',
      'Keyboard shortcuts',
    ]);
    expect(document.querySelector('nav [aria-current="page"]')!.textContent!.trim()).toBe('Receipt printer');
    expect(document.querySelector('section.content h3')!.textContent).toBe('Receipt printer');
    expect(content()).toContain('Printers found');
    await press('Back to sale');
    expect(closed).toBe(1);
  });

  test('choosing a section clears the notice and problem', async () => {
    till.refusals.save_local_preferences = 'approval_invalid';
    await open(manager);
    await section('Display');
    await press('Dark');
    expect(line('alert')).not.toBeNull();
    await section('Lock and full screen');
    expect(line('alert')).toBeNull();
    expect(document.querySelector('nav [aria-current="page"]')!.textContent!.trim()).toBe('Lock and full screen');
  });

  test('a saved printer shows the notice of its role', async () => {
    till.answers.printers = [receiptPrinter];
    till.answers.save_printer = receiptPrinter;
    await open();
    await press('Use this printer');
    expect(line('status')).toBe('Receipt printer saved.');
    till.answers.printers = [{ ...receiptPrinter, id: 'lp-1', role: 'label' }];
    await section('Label printer');
    expect(content()).toContain('Label printers found');
    await press('Use this printer');
    expect(line('status')).toBe('Label printer saved.');
  });
});

describe('preference save', () => {
  test('"Dark" saves over the current preferences with the session and approval, and the page turns dark', async () => {
    till.answers.save_local_preferences = localPreferences({ full_screen: false, theme: 'dark' });
    await open(manager);
    await section('Display');
    expect(pressed('Light')).toBe('true');
    await press('Dark');
    expect(till.argsOf('save_local_preferences')).toEqual({
      preferences: localPreferences({ full_screen: false, theme: 'dark' }),
      session: appStore.session,
      approval: manager,
    });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(pressed('Dark')).toBe('true');
    expect(line('status')).toBe('Saved.');
  });

  test('a refused save shows the shell text for its code and leaves the chip on the old value', async () => {
    till.refusals.save_local_preferences = 'approval_invalid';
    await open(manager);
    await section('Display');
    await press('125%');
    expect(line('alert')).toBe('That approval has expired. Ask the manager again.');
    expect(pressed('100%')).toBe('true');
    expect(appStore.preferences!.text_size).toBe(100);
    expect(line('status')).toBeNull();
  });

  test('before the preferences are loaded the display and lock sections show only their heading', async () => {
    appStore.preferences = null;
    await open();
    for (const label of ['Display', 'Lock and full screen']) {
      await section(label);
      expect(content()).toBe(label);
    }
  });

  test.each([
    { choice: 'Full screen', saved: true, calls: [['set_fullscreen', true], ['set_always_on_top', true]] },
    { choice: 'Leave full screen', saved: false, calls: [['set_always_on_top', false], ['set_fullscreen', false]] },
  ])('"$choice" saves and sets full screen and staying on top together', async ({ choice, saved, calls }) => {
    appStore.applyPreferences(localPreferences({ full_screen: !saved }));
    till.answers.save_local_preferences = localPreferences({ full_screen: saved });
    await open();
    await section('Lock and full screen');
    await press(choice);
    expect(shellCalls()).toEqual(calls.map(([key, value]) => ({ key: `plugin:window|${key}`, value })));
    expect(pressed(choice)).toBe('true');
  });

  test('a window that will not change shows the problem and the preference stays saved', async () => {
    till.shell['plugin:window|set_fullscreen'] = new Error('no window');
    till.answers.save_local_preferences = localPreferences({ full_screen: true });
    await open();
    await section('Lock and full screen');
    await press('Full screen');
    expect(line('alert')).not.toBeNull();
    expect(appStore.preferences!.full_screen).toBe(true);
  });

  test('an idle time saves its minutes without touching the window', async () => {
    till.answers.save_local_preferences = localPreferences({ full_screen: false, inactivity_minutes: 15 });
    await open();
    await section('Lock and full screen');
    await press('15 minutes');
    expect((till.argsOf('save_local_preferences')!.preferences as { inactivity_minutes: number }).inactivity_minutes).toBe(15);
    expect(pressed('15 minutes')).toBe('true');
    expect(shellCalls()).toEqual([]);
  });
});

describe('plugged sections', () => {
  test('a section registered by its key gets the approval, the preference save and the close', async () => {
    useSettingsSection('till', SectionFake);
    till.answers.save_local_preferences = localPreferences({ full_screen: false, scanner_max_gap_ms: 40 });
    await open(manager);
    await section('Till');
    expect(content()).toContain('approval appr-1');
    await press('Save a gap');
    expect(till.argsOf('save_local_preferences')).toMatchObject({ preferences: { scanner_max_gap_ms: 40 }, approval: manager });
    expect(content()).toContain('saved true');
    await press('Close from the section');
    expect(closed).toBe(1);
  });

  test('a section that is not there shows only its heading', async () => {
    useSettingsSection('scanner', null);
    await open();
    await section('Scanner');
    expect(content()).toBe('Scanner');
  });
});

describe('store hub', () => {
  test('shows where the hub is, where its address came from and that it is not trusted yet', async () => {
    till.answers.hub_status = { runs_here: false, address: '10.0.0.5:8443', reachable: false, source: 'found', fingerprint_known: false };
    await open();
    await section('Store hub');
    expect(content()).toContain('Store hub Hub not reachable at 10.0.0.5:8443 Address from Shop network');
    expect(content()).toContain('Hub not trusted yet. Sync this till online.');
    expect(document.querySelector<HTMLInputElement>('section.content input')!.value).toBe('10.0.0.5:8443');
  });

  test.each(['https://10.0.0.5', '10.0.0.5:844300'])('%s is refused and nothing is sent', async (typed) => {
    till.answers.remember_hub = null;
    await open();
    await section('Store hub');
    await typeInto(document.querySelector<HTMLInputElement>('section.content input')!, typed);
    await press('Save');
    expect(line('alert')).toBe('Type the hub address, like 192.168.1.20 or 192.168.1.20:8443.');
    expect(till.commands()).not.toContain('remember_hub');
  });

  test('an address typed while the status is on its way stays as typed', async () => {
    let answer!: (status: unknown) => void;
    till.answers.hub_status = new Promise((done) => (answer = done));
    await open();
    await section('Store hub');
    const input = document.querySelector<HTMLInputElement>('section.content input')!;
    await typeInto(input, '127.0.0.1:1');
    answer({ runs_here: false, address: '10.0.0.5:8443', reachable: false, source: 'found', fingerprint_known: false });
    await settle();
    expect(content()).toContain('Address from Shop network');
    expect(input.value).toBe('127.0.0.1:1');
  });

  test('an accepted address is remembered and the status read again', async () => {
    till.answers.remember_hub = null;
    await open();
    await section('Store hub');
    till.answers.hub_status = { runs_here: false, address: '10.0.0.5:8443', reachable: true, source: 'typed', fingerprint_known: true };
    const input = document.querySelector<HTMLInputElement>('section.content input')!;
    await typeInto(input, ' 10.0.0.5:8443 ');
    input.form!.requestSubmit();
    await settle();
    expect(till.argsOf('remember_hub')).toEqual({ address: '10.0.0.5:8443' });
    expect(line('status')).toBe('Hub address saved.');
    expect(till.commands().filter((c) => c === 'hub_status')).toHaveLength(2);
    expect(content()).toContain('Store hub 10.0.0.5:8443 Address from Typed on this till');
  });
});

describe('keyboard shortcuts', () => {
  test('shows "+" and "−" once each, and the pay screen keys', async () => {
    await open();
    await section('Keyboard shortcuts');
    const keys = Array.from(document.querySelectorAll('section.content th'), (th) => th.textContent);
    expect(keys.filter((k) => k === '+')).toHaveLength(1);
    expect(keys.filter((k) => k === '\u2212')).toHaveLength(1);
    expect(keys).toContain('Esc');
    expect(content()).toContain('On the Pay screen');
    expect(content()).toContain('Complete the sale');
  });
});

describe('cash drawer', () => {
  test('without a default receipt printer says only to set one up', async () => {
    till.answers.printers = [{ ...receiptPrinter, role: 'label' }];
    await open();
    await section('Cash drawer');
    expect(content()).toBe('Cash drawer Set up the receipt printer first.');
  });

  test('a pin is saved on the receipt printer, and "No drawer" hides the test', async () => {
    till.answers.printers = [receiptPrinter];
    till.answers.save_printer = { ...receiptPrinter, drawer_pin: 2 };
    await open();
    await section('Cash drawer');
    expect(content()).toContain('Drawer connected to Counter printer.');
    expect(pressed('No drawer')).toBe('true');
    expect(hasButton('Test the drawer')).toBe(false);
    await press('Pin 2');
    expect(till.argsOf('save_printer')).toEqual({ printer: { ...receiptPrinter, drawer_pin: 2 } });
    expect(pressed('Pin 2')).toBe('true');
    expect(hasButton('Test the drawer')).toBe(true);
  });

  test('with no shift the test goes to the printer and asks to try the other pin', async () => {
    till.answers.printers = [{ ...receiptPrinter, drawer_pin: 5 }];
    till.answers.test_cash_drawer = null;
    await open(manager);
    await section('Cash drawer');
    expect(content()).not.toContain('Shows on the shift report.');
    await press('Test the drawer');
    expect(till.argsOf('test_cash_drawer')).toEqual({ printerId: 'pr-1', pin: 5 });
    expect(till.commands()).not.toContain('open_drawer');
    expect(line('status')).toBe('If the drawer did not open, try the other pin.');
  });

  test('with a shift open the test opens the drawer with its reason and the approval', async () => {
    appStore.shift = openShift('staff-1');
    till.answers.printers = [{ ...receiptPrinter, drawer_pin: 2 }];
    till.answers.open_drawer = null;
    await open(manager);
    await section('Cash drawer');
    expect(content()).toContain('Shows on the shift report.');
    await press('Test the drawer');
    expect(till.argsOf('open_drawer')).toMatchObject({
      session: appStore.session,
      reason: 'Drawer test from settings',
      approval: manager,
    });
    expect(till.commands()).not.toContain('test_cash_drawer');
  });

  test('a refused test shows the text for its code', async () => {
    appStore.shift = openShift('staff-1');
    till.answers.printers = [{ ...receiptPrinter, drawer_pin: 2 }];
    till.refusals.open_drawer = 'permission_required';
    await open(manager);
    await section('Cash drawer');
    await press('Test the drawer');
    expect(line('alert')).not.toBeNull();
    expect(line('status')).toBeNull();
  });
});
