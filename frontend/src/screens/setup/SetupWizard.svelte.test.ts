// @vitest-environment jsdom
// The setup wizard on a fake till: the computer check, the approval code and its polls, the first download,
// the devices and the summary.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deviceStatus, FakeTill, localPreferences } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import type { BootstrapProgress } from '../../lib/bridge';
import { BOOTSTRAP_PROGRESS_CHANNEL } from '../../lib/bridge/invoke';
import SetupWizard from './SetupWizard.svelte';
import { PRODUCTION_SERVER } from './wizard';

const NOW = Date.UTC(2026, 11, 18, 9, 0);
const fine = {
  os_name: 'Windows 11',
  os_supported: true,
  os_detail: '',
  free_bytes: 50 * 1024 ** 3,
  enough_disk: true,
  removable_media: false,
  data_folder: 'C:\\ProgramData\\Vorlek\\Till',
};
const enrolmentCode = {
  user_code: 'ABCDEFG',
  verification_uri: 'https://office.example/approve/',
  verification_uri_complete: 'https://office.example/approve/?code=ABCDEFG',
  expires_at: NOW + 600_000,
  interval_seconds: 5,
  device_code: 'dc-1',
};
const printer = {
  id: 'pr-1',
  name: 'Network printer at 10.0.0.9',
  transport: 'network',
  address: '10.0.0.9',
  role: 'receipt',
  is_default: true,
  paper_width_mm: 80,
  characters_per_line: 48,
  code_page: 'cp858',
  drawer_pin: null,
  drawer_on_ms: 50,
  drawer_off_ms: 500,
};
const fresh = () => deviceStatus({ enrolled: false, bootstrapped: false, device: null });

let till: FakeTill;
let shown: Record<string, unknown> | null = null;

function open() {
  shown = mount(SetupWizard, { target: document.body, props: {} });
  flushSync();
}

/** Lets answers, promise callbacks and timers due by now run. */
async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 3; i++) {
    await new Promise((done) => setImmediate(done));
    await vi.advanceTimersByTimeAsync(0);
  }
  flushSync();
}

function step(): HTMLElement {
  const steps = document.querySelectorAll<HTMLElement>('.step:not([inert])');
  return steps[steps.length - 1];
}

function text(): string {
  return step().textContent!.replace(/\s+/g, ' ').trim();
}

function heading(): string {
  return step().querySelector('h1')!.textContent!.trim();
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(step().querySelectorAll('button')).find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent!.replace(/\s+/g, ' ').trim()) === name,
  );
  if (!found) throw new Error(`no button ${name} in: ${text()}`);
  return found;
}

async function press(name: string) {
  button(name).click();
  flushSync();
  await settle();
}

function typeInto(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

/** The QR picture is drawn off the page's thread; waits for it. */
async function qrPicture(): Promise<HTMLImageElement> {
  return vi.waitFor(() => {
    flushSync();
    const picture = step().querySelector<HTMLImageElement>('img.qr');
    if (!picture) throw new Error('no QR picture yet');
    return picture;
  });
}

function calls(command: string): number {
  return till.commands().filter((c) => c === command).length;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
  // Reduced motion, and animations that end at once in a DOM that cannot animate.
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce'), media: query }));
  Element.prototype.getAnimations ??= () => [];
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as (() => void) | null, currentTime: 0, cancel() {}, finish() {} };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  till = new FakeTill().ready();
  Object.assign(till.answers, {
    system_check: fine,
    begin_enrolment: enrolmentCode,
    poll_enrolment: { status: 'pending', retry_after_seconds: 5 },
    bootstrap: null,
    printers: [],
    discover_printers: [],
    save_printer: printer,
    remove_printer: null,
    test_cash_drawer: null,
    save_local_preferences: localPreferences({ setup_completed: false, scanner_max_gap_ms: 20 }),
    complete_setup: localPreferences(),
  });
  appStore.tillState = fresh();
  till.answers.state = fresh();
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  appStore.switchBusiness(null);
  appStore.forgetTill();
  appStore.tillState = null;
  appStore.notices = [];
  till.close();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the computer check', () => {
  test('shows the needs and three fine checks, then offers an approval code', async () => {
    open();
    expect(text()).toContain('Checking this computer…');
    expect(button('Get an approval code').disabled).toBe(true);
    await settle();
    expect(heading()).toBe('Set up this till');
    expect(text()).toContain("A manager's phone with the Vorlek merchant app");
    expect(text()).toContain('Fine Windows 11');
    expect(text()).toContain('Fine 50.0 GB of disk space free');
    expect(text()).toContain("Fine Data stays on this computer's own disk");
    expect(button('Get an approval code').disabled).toBe(false);
    expect(document.querySelector('[data-screen="SetupWizard"] .label')!.textContent).toBe('Step 1 of 5');
    expect(appStore.setupStep).toBe('welcome');
  });

  test('the focus goes to the heading while checking, then to the enabled action', async () => {
    till.hanging.add('system_check');
    open();
    await settle();
    expect(document.activeElement).toBe(step().querySelector('h1'));
    till.hanging.delete('system_check');
    unmount(shown!);
    document.body.innerHTML = '';
    open();
    await settle();
    expect(document.activeElement).toBe(button('Get an approval code'));
  });

  test.each([
    {
      name: 'an unsupported system',
      check: { os_supported: false, os_detail: 'Windows 7 is too old' },
      shows: ['Problem Windows 7 is too old', 'Install Vorlek POS on a computer with a supported system.'],
    },
    {
      name: 'too little disk',
      check: { enough_disk: false, free_bytes: 300 * 1024 ** 2 },
      shows: ['Problem Only 300 MB of disk space free', 'Free at least 1 GB, or use another computer.'],
    },
    {
      name: 'a removable drive',
      check: { removable_media: true, data_folder: 'E:\\Till' },
      shows: [
        "Problem The till's data folder (E:\\Till) is on a removable drive",
        "Reinstall Vorlek POS so its data stays on the computer's own disk.",
      ],
    },
  ])('names $name and asks to check again', async ({ check, shows }) => {
    till.answers.system_check = { ...fine, ...check };
    open();
    await settle();
    for (const line of shows) expect(text()).toContain(line);
    expect(() => button('Get an approval code')).toThrow();
    till.answers.system_check = fine;
    await press('Check again');
    expect(button('Get an approval code').disabled).toBe(false);
  });

  test('disk space that could not be measured is no problem', async () => {
    till.answers.system_check = { ...fine, free_bytes: null };
    open();
    await settle();
    expect(text()).toContain('Disk space could not be measured');
    expect(step().querySelector('[aria-label="Not measured"]')).not.toBeNull();
    expect(button('Get an approval code').disabled).toBe(false);
  });

  test('a failed check shows the command error as it came', async () => {
    till.refusals.system_check = 'io_error';
    open();
    await settle();
    expect(text()).toContain('Could not check this computer: io_error');
    expect(button('Check again').disabled).toBe(false);
  });
});

describe('the other server', () => {
  async function openOtherServer(clicks: number) {
    open();
    await settle();
    for (let i = 0; i < clicks; i++) document.querySelector<HTMLButtonElement>('.logo-button')!.click();
    flushSync();
  }

  test('is offered after the fifth click on the logo, not the fourth', async () => {
    await openOtherServer(4);
    expect(text()).not.toContain('Use another server');
    document.querySelector<HTMLButtonElement>('.logo-button')!.click();
    flushSync();
    expect(text()).toContain('Use another server (Vorlek support only)');
  });

  test('refuses a plain http address without calling the back office', async () => {
    await openOtherServer(5);
    step().querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
    flushSync();
    typeInto(step().querySelector<HTMLInputElement>('input.input')!, 'http://127.0.0.1:8443');
    await press('Get an approval code');
    expect(step().querySelector('[role="alert"]')!.textContent).toBe('The address must start with https://.');
    expect(heading()).toBe('Set up this till');
    expect(calls('begin_enrolment')).toBe(0);
  });

  test('enrols with the typed address and its API path', async () => {
    await openOtherServer(5);
    step().querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
    flushSync();
    typeInto(step().querySelector<HTMLInputElement>('input.input')!, ' https://127.0.0.1:8443/ ');
    await press('Get an approval code');
    expect(till.argsOf('begin_enrolment')).toEqual({ apiBaseUrl: 'https://127.0.0.1:8443/api/v1' });
  });

  test('Enter in the address field asks for the code as the button does', async () => {
    await openOtherServer(5);
    step().querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
    flushSync();
    const field = step().querySelector<HTMLInputElement>('input.input')!;
    typeInto(field, 'https://127.0.0.1:8443');
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle();
    expect(till.argsOf('begin_enrolment')).toEqual({ apiBaseUrl: 'https://127.0.0.1:8443/api/v1' });
  });

  test('without the box ticked the production address is used', async () => {
    open();
    await settle();
    await press('Get an approval code');
    expect(till.argsOf('begin_enrolment')).toEqual({ apiBaseUrl: PRODUCTION_SERVER });
  });
});

describe('the approval', () => {
  async function openAtCode() {
    open();
    await settle();
    await press('Get an approval code');
  }

  test('shows the code, its QR code and the expiry, polls and moves on once approved', async () => {
    await openAtCode();
    expect(heading()).toBe('Approve this till');
    expect(step().querySelector('.code')!.textContent).toBe('ABCD-EFG');
    const qr = await qrPicture();
    expect(qr.alt).toBe('QR code of the approval link');
    expect([qr.width, qr.height]).toEqual([200, 200]);
    expect(qr.src).toMatch(/^data:image\/png;base64,/);
    expect(text()).toContain('Open Vorlek on a manager\'s phone.');
    expect(text()).toContain('Code expires in 10 minutes.');
    expect(calls('poll_enrolment')).toBe(0);

    await settle(5000);
    expect(till.argsOf('poll_enrolment')).toEqual({ code: enrolmentCode });
    expect(text()).toContain('Waiting for approval.');

    till.answers.poll_enrolment = { status: 'approved', device_uuid: 'dev-1', device_name: 'Till 3', receipt_prefix: 'T3' };
    till.answers.state = deviceStatus({ bootstrapped: false });
    till.hanging.add('bootstrap');
    await settle(5000);
    expect(heading()).toBe('Till approved');
    expect(text()).toContain('Front till');
    expect(text()).toContain('Receipts start with T01.');
    expect(text()).toContain('Till code NBO-T01');
    expect(() => button('Back')).toThrow();
    expect(appStore.setupStep).toBe('approve');

    await settle(1200);
    expect(appStore.setupStep).toBe('download');
    expect(heading()).toBe("Downloading the shop's data");
  });

  test('the expiry line counts down with the ticker', async () => {
    till.answers.begin_enrolment = { ...enrolmentCode, expires_at: NOW + 62_000, interval_seconds: 600 };
    await openAtCode();
    expect(text()).toContain('Code expires in 2 minutes.');
    await settle(2000);
    expect(text()).toContain('Code expires in 60 seconds.');
    await settle(60_000);
    expect(text()).toContain('This code has expired.');
  });

  test.each([
    { name: 'a refusal', poll: () => ({ status: 'denied' }), shows: 'A manager said no to this till.' },
    { name: 'an expiry', poll: () => ({ status: 'expired' }), shows: 'This code has expired.' },
  ])('$name stops polling and offers a new code', async ({ poll, shows }) => {
    await openAtCode();
    till.answers.poll_enrolment = poll();
    await settle(5000);
    expect(step().querySelector('.notice strong')!.textContent).toBe(shows);
    await settle(60_000);
    expect(calls('poll_enrolment')).toBe(1);
    await press('Get a new code');
    expect(calls('begin_enrolment')).toBe(2);
    expect(step().querySelector('.code')!.textContent).toBe('ABCD-EFG');
  });

  test('a code the till no longer knows shows as expired', async () => {
    await openAtCode();
    till.refusals.poll_enrolment = 'enrolment_unknown';
    await settle(5000);
    expect(step().querySelector('.notice strong')!.textContent).toBe('This code has expired.');
  });

  test('a failed poll shows its text and polls again after twice the interval, at least a second', async () => {
    till.answers.begin_enrolment = { ...enrolmentCode, interval_seconds: 0 };
    await openAtCode();
    till.refusals.poll_enrolment = 'offline';
    await settle(1000);
    expect(calls('poll_enrolment')).toBe(1);
    expect(text()).toContain('Vorlek cannot be reached. Check the internet connection.');
    await settle(1000);
    expect(calls('poll_enrolment')).toBe(2);
    delete till.refusals.poll_enrolment;
    await settle(1000);
    expect(text()).not.toContain('Vorlek cannot be reached');
  });

  test('going back stops the polls and drops a late answer', async () => {
    await openAtCode();
    await press('Back');
    expect(heading()).toBe('Set up this till');
    await settle(60_000);
    expect(calls('poll_enrolment')).toBe(0);
  });

  test('during a business switch starts at the approval with the owner\'s instructions, and back ends the switch', async () => {
    appStore.switchBusiness({ server: 'https://other.example/api/v1', from: 'Mama Oliech' });
    open();
    await settle();
    expect(till.argsOf('begin_enrolment')).toEqual({ apiBaseUrl: 'https://other.example/api/v1' });
    expect(text()).toContain(
      'Sign in as the business owner and enter this code at office.example/approve',
    );
    expect((await qrPicture()).width).toBe(168);
    await press('Back');
    expect(appStore.switchingBusiness).toBeNull();
    expect(heading()).toBe('Set up this till');
    for (let i = 0; i < 5; i++) document.querySelector<HTMLButtonElement>('.logo-button')!.click();
    flushSync();
    step().querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
    flushSync();
    expect(step().querySelector<HTMLInputElement>('input.input')!.value).toBe('https://other.example/api/v1');
  });
});

describe('the first download', () => {
  function progress(entity: string, received: number, expected: number, total: [number, number]): BootstrapProgress {
    return { entity, received, expected, pages: 1, total_received: total[0], total_expected: total[1] };
  }

  beforeEach(() => {
    appStore.tillState = deviceStatus({ bootstrapped: false });
    till.answers.state = deviceStatus({ bootstrapped: false });
  });

  test('shows the progress by group, then the finished download and moves to the printer', async () => {
    till.hanging.add('bootstrap');
    open();
    await settle();
    expect(heading()).toBe("Downloading the shop's data");
    expect(text()).toContain('Starting the download…');
    till.transport.emit(BOOTSTRAP_PROGRESS_CHANNEL, progress('tenant_settings', 1, 1, [1, 400]));
    till.transport.emit(BOOTSTRAP_PROGRESS_CHANNEL, progress('catalogue_item', 199, 300, [200, 400]));
    flushSync();
    expect(text()).toContain('200 of 400 records');
    expect(text()).toContain('50%');
    expect(step().querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('50');
    expect(step().querySelector('[aria-live]')!.textContent).toBe('Half downloaded.');
    const groups = Array.from(step().querySelectorAll('.groups li'), (li) => li.textContent!.replace(/\s+/g, ' ').trim());
    expect(groups).toEqual(['Settings 1 of 1', 'Products and services 199 of 300']);

    till.hanging.delete('bootstrap');
    shown && unmount(shown);
    document.body.innerHTML = '';
    open();
    await settle();
    expect(heading()).toBe('Shop data downloaded');
    expect(text()).toContain('Done');
    till.answers.state = deviceStatus();
    await press('Continue');
    expect(heading()).toBe('Receipt printer');
    expect(appStore.setupStep).toBe('printer');
  });

  test('a failed download counts down and tries again, also at once on request', async () => {
    till.refusals.bootstrap = 'offline';
    open();
    await settle();
    expect(text()).toContain('Vorlek cannot be reached. Check the internet connection.');
    expect(text()).toContain('Not started.');
    expect(text()).toContain('Trying again in 10 seconds.');
    await settle(1000);
    expect(text()).toContain('Trying again in 9 seconds.');
    await settle(9000);
    expect(calls('bootstrap')).toBe(2);
    expect(text()).toContain('Trying again in 10 seconds.');
    await press('Try again now');
    expect(calls('bootstrap')).toBe(3);
    delete till.refusals.bootstrap;
    await press('Try again now');
    expect(heading()).toBe('Shop data downloaded');
    expect(text()).not.toContain('Trying again');
    await settle(20_000);
    expect(calls('bootstrap')).toBe(4);
  });
});

describe('the devices', () => {
  beforeEach(() => {
    appStore.tillState = deviceStatus();
    till.answers.state = deviceStatus();
    till.answers.local_preferences = localPreferences({ setup_completed: false });
    appStore.applyPreferences(localPreferences({ setup_completed: false }));
  });

  async function choosePrinter() {
    open();
    await settle();
    typeInto(step().querySelector<HTMLInputElement>('input.input')!, '10.0.0.9');
    await press('Use this address');
    await press('Use this printer');
  }

  test('skipping the printer removes the receipt printers and skips the drawer in the same count', async () => {
    till.answers.printers = [printer, { ...printer, id: 'pr-2', role: 'label' }, { ...printer, id: 'pr-3' }];
    open();
    await settle();
    expect(heading()).toBe('Receipt printer');
    expect(text()).toContain('Device 1 of 3');
    await press('Skip, no printer');
    expect(till.transport.calls.filter((c) => c.key.endsWith('|remove_printer')).map((c) => c.args)).toEqual([
      { printerId: 'pr-1' },
      { printerId: 'pr-3' },
    ]);
    expect(heading()).toBe('Barcode scanner');
    expect(text()).toContain('Device 3 of 3');
    await press('Back');
    expect(heading()).toBe('Receipt printer');
    expect(text()).toContain('Device 1 of 3');
  });

  test('a failed skip shows its text and stays', async () => {
    till.refusals.printers = 'database_busy';
    open();
    await settle();
    await press('Skip, no printer');
    expect(heading()).toBe('Receipt printer');
    expect(step().querySelector('.notice.error')).not.toBeNull();
  });

  test('the drawer is tried on pin 2, then pin 5, and the pin that opened it is saved', async () => {
    await choosePrinter();
    expect(heading()).toBe('Cash drawer');
    expect(text()).toContain('Is a cash drawer plugged into Network printer at 10.0.0.9?');
    expect(text()).toContain('Device 2 of 3');
    await press('Open the drawer');
    expect(till.argsOf('test_cash_drawer')).toEqual({ printerId: 'pr-1', pin: 2 });
    expect(text()).toContain('Did the drawer open?');
    await press('No');
    expect(till.transport.calls.at(-1)!.args).toEqual({ printerId: 'pr-1', pin: 5 });
    expect(text()).toContain('Did it open this time?');
    await press('No');
    expect(text()).toContain('The drawer did not open.');
    expect(text()).toContain("Plug the drawer's cable into the printer's drawer socket, often marked DK.");
    await press('Try again');
    till.answers.save_printer = { ...printer, drawer_pin: 2 };
    await press('Yes, it opened');
    expect((till.transport.calls.at(-1)!.args.printer as { drawer_pin: number }).drawer_pin).toBe(2);
    expect(heading()).toBe('Barcode scanner');
    expect(text()).toContain('Device 3 of 3');
    await press('Back');
    expect(heading()).toBe('Cash drawer');
  });

  test('skipping the drawer of a printer without a pin saves nothing', async () => {
    await choosePrinter();
    const before = calls('save_printer');
    await press('Skip, no drawer');
    expect(calls('save_printer')).toBe(before);
    expect(heading()).toBe('Barcode scanner');
  });

  test('a scanner burst shows that the scanner works and saves its timing', async () => {
    await appStore.start();
    appStore.tillState = deviceStatus();
    appStore.applyPreferences(localPreferences({ setup_completed: false }));
    appStore.setupStep = null;
    open();
    await settle();
    await press('Skip, no printer');
    const at = vi.spyOn(performance, 'now');
    const key = (k: string, t: number) => {
      at.mockReturnValue(t);
      const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event;
    };
    // Three characters are not a scan.
    ['1', '2', '3'].forEach((k, i) => key(k, 100 + i * 10));
    expect(key('Enter', 130).defaultPrevented).toBe(false);
    const burst = Array.from('400123');
    burst.forEach((k, i) => key(k, 1000 + i * 10));
    expect(key('Enter', 1055).defaultPrevented).toBe(true);
    flushSync();
    expect(text()).toContain('Scanner works.');
    expect(step().querySelector('.code')!.textContent).toBe('400123');
    await press('Save scanner');
    expect(till.argsOf('save_local_preferences')).toMatchObject({
      preferences: { scanner_suffix: 'enter', scanner_max_gap_ms: 20, scanner_min_length: 6 },
      session: null,
      approval: null,
    });
    expect(heading()).toBe('This till is ready');
    expect(text()).toContain('Receipt printer None Cash drawer None Barcode scanner Works');
    appStore.stop();
  });

  test('the summary shows the printer with its drawer, and the end of the setup goes to sign-in', async () => {
    till.answers.printers = [{ ...printer, name: 'Counter printer', drawer_pin: 2 }];
    appStore.setupStep = 'scanner';
    open();
    await settle();
    await press('Skip, no printer');
    till.answers.printers = [{ ...printer, name: 'Counter printer', drawer_pin: 2 }];
    await press('Skip, no scanner');
    expect(text()).toContain('Till code NBO-T01');
    expect(text()).toContain('Front till at Westlands. Receipts start with T01.');
    expect(text()).toContain('Receipt printer Counter printer Cash drawer Connected Barcode scanner None');
    till.answers.local_preferences = localPreferences();
    await press('Go to sign-in');
    expect(calls('complete_setup')).toBe(1);
    expect(appStore.setupStep).toBeNull();
    expect(appStore.preferences?.setup_completed).toBe(true);
    expect(appStore.screen).toBe('sign_in');
  });

  test('a failed end of the setup is an application notice and the wizard stays', async () => {
    till.refusals.complete_setup = 'database_busy';
    open();
    await settle();
    await press('Skip, no printer');
    await press('Skip, no scanner');
    await press('Go to sign-in');
    expect(appStore.notices.map((n) => n.tone)).toEqual(['error']);
    expect(appStore.setupStep).toBe('done');
    expect(button('Go to sign-in').disabled).toBe(false);
  });

  test('Escape runs the back action', async () => {
    open();
    await settle();
    await press('Skip, no printer');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    flushSync();
    await settle();
    expect(heading()).toBe('Receipt printer');
  });
});
