// @vitest-environment jsdom
// The frame around the screens, mounted on a fake till: which screen shows, the strip, the banners, the notices,
// the window buttons, the idle lock, full screen and the wipe report.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import {
  deviceStatus,
  FakeTill,
  localPreferences,
  openShift,
  refusal,
  screenSettings,
  staffSession,
} from '../../lib/appStore.fixture';
import { approvalsStore } from '../../lib/approvals.svelte';
import { useTransport, type DeviceStatus } from '../../lib/bridge';
import { cartStore } from '../../lib/cartStore.svelte';
import { kitchenScreenStore } from '../../lib/kitchenScreenStore.svelte';
import { formatDayTime, formatTime } from '../../lib/format';
import { updaterStore } from '../../lib/updater.svelte';
import AppShellScreen from './AppShellScreen.svelte';
import { noticesBottom } from './frame';
import { shiftReport } from '../shift/shiftReport.fixture';

// 2026-12-18 11:00 in Nairobi.
const NOON = Date.UTC(2026, 11, 18, 8, 0, 0);

/** A set-up till whose shell answers its window, process and updater keys. */
class FakeShell extends FakeTill {
  constructor() {
    super();
    this.ready();
  }

  override ready(): this {
    super.ready();
    this.shell = {
      'plugin:window|set_fullscreen': null,
      'plugin:window|set_always_on_top': null,
      'plugin:window|minimize': null,
      'plugin:window|is_fullscreen': false,
      'plugin:window|back_at_sign_in': null,
      'plugin:process|exit': null,
      'plugin:updater|check': null,
      'plugin:updater|download': null,
      'plugin:updater|install': null,
      'plugin:process|restart': null,
    };
    return this;
  }

  keys(): string[] {
    return this.transport.calls.map((call) => call.key);
  }

  callsOf(key: string) {
    return this.transport.calls.filter((call) => call.key === key);
  }
}

let till: FakeShell;
let shown: Record<string, unknown> | null = null;

async function settle() {
  for (let i = 0; i < 40; i++) await Promise.resolve();
  flushSync();
}

async function showShell() {
  shown = mount(AppShellScreen, { target: document.body });
  await settle();
}

function screenShown(): string | null {
  return document.querySelector('.screen [data-screen]')?.getAttribute('data-screen') ?? null;
}

function bannerTexts(): string[] {
  return Array.from(document.querySelectorAll('.banner'), (b) => b.textContent!.trim());
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name,
  );
  if (found === undefined) throw new Error(`no button ${name}`);
  return found;
}

/** The dialog's own button with this text (its corner button is also named "Close"). */
function dialogButton(text: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')).find(
    (b) => !b.hasAttribute('aria-label') && b.textContent?.trim() === text,
  );
  if (found === undefined) throw new Error(`no dialog button ${text}`);
  return found;
}

function noticeTexts(): string[] {
  return Array.from(document.querySelectorAll('.notices .notice'), (n) => n.textContent!.trim());
}

/** Sets fields of the till state the frame reads, as an event or a refresh would. */
function tillStateWith(fields: Partial<DeviceStatus>) {
  appStore.tillState = deviceStatus(fields);
  flushSync();
}

function resetAppStore() {
  appStore.forgetTill();
  appStore.tillState = null;
  appStore.openFailure = null;
  appStore.notices = [];
  appStore.wipeFinished = null;
  appStore.updateReady = null;
  appStore.syncing = false;
  appStore.quickSignIn = false;
  appStore.nameSignIn = false;
  appStore.switchBusiness(null);
  updaterStore.state = 'idle';
  updaterStore.version = null;
  updaterStore.lastChecked = null;
  updaterStore.pending = null;
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  // Reduced motion: transitions take no time in a DOM that cannot animate.
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce'), media: query }));
  Element.prototype.getAnimations ??= () => [];
  // jsdom cannot animate: each animation ends at once.
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as (() => void) | null, currentTime: 0, cancel() {}, finish() {} };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  resetAppStore();
  till = new FakeShell();
});

afterEach(() => {
  approvalsStore.confirmation?.resolve(false);
  approvalsStore.manager?.resolve(null);
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  useTransport(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('screen choice', () => {
  test('a till that has not answered yet shows only "Opening the till…", with the window buttons', async () => {
    till.hanging.add('state');
    await showShell();
    expect(document.querySelector('.screen p.loading.body-text')?.textContent).toBe('Opening the till…');
    expect(document.querySelector('.status-button')).toBeNull();
    expect(button('Minimise')).toBeTruthy();
    expect(button('Close Vorlek POS')).toBeTruthy();
  });

  const cases: {
    name: string;
    arrange: () => void;
    after?: () => void;
    screen: string;
    framed: boolean;
    kind?: string;
  }[] = [
    { name: 'a new till shows the setup wizard', arrange: () => (till.answers.state = deviceStatus({ enrolled: false, device: null })), screen: 'SetupWizard', framed: false },
    {
      name: 'a till whose secrets cannot be read is locked',
      arrange: () => (till.refusals.state = 'secrets_unavailable'),
      screen: 'DamagedOrLockedScreen',
      kind: 'data_locked',
      framed: false,
    },
    {
      name: 'a store another program holds says so',
      arrange: () => (till.refusals.state = 'database_busy'),
      screen: 'DamagedOrLockedScreen',
      kind: 'data_in_use',
      framed: false,
    },
    {
      name: 'a store the system could not open says so',
      arrange: () => (till.refusals.state = 'database_error'),
      screen: 'DamagedOrLockedScreen',
      kind: 'data_unopened',
      framed: false,
    },
    {
      name: 'a damaged store shows the damaged screen',
      arrange: () => (till.answers.state = deviceStatus({ database: 'damaged' })),
      screen: 'DamagedOrLockedScreen',
      kind: 'damaged',
      framed: false,
    },
    {
      name: 'a till not yet set up on this machine stays in setup',
      arrange: () => (till.answers.local_preferences = localPreferences({ setup_completed: false })),
      screen: 'SetupWizard',
      framed: false,
    },
    { name: 'nobody signed in gets the name sign-in', arrange: () => {}, screen: 'NameSignInScreen', framed: true },
    { name: 'PIN-only sign-in gets the quick screen', arrange: () => (till.answers.quick_sign_in_on = true), screen: 'QuickSignInScreen', framed: true },
    {
      name: 'PIN-only sign-in after choosing to sign in by name keeps the name screen',
      arrange: () => (till.answers.quick_sign_in_on = true),
      after: () => (appStore.nameSignIn = true),
      screen: 'NameSignInScreen',
      framed: true,
    },
    { name: 'signed in without a shift opens one', arrange: () => {}, after: () => (appStore.session = staffSession()), screen: 'OpenShiftScreen', framed: true },
    {
      name: 'signed in on their own shift sells',
      arrange: () => (till.answers.current_shift = openShift('staff-1')),
      after: () => (appStore.session = staffSession()),
      screen: 'RetailSaleScreen',
      framed: true,
    },
    {
      name: 'a restaurant sells on the shift someone else opened',
      arrange: () => {
        till.answers.current_shift = openShift('staff-9');
        till.answers.screen_settings = screenSettings({ capabilities: ['tables'] });
      },
      after: () => (appStore.session = staffSession()),
      screen: 'RestaurantScreen',
      framed: true,
    },
    {
      name: 'a kitchen screen till shows the kitchen once someone signs in',
      arrange: () => (till.answers.screen_settings = screenSettings({ capabilities: ['tables'], kitchen_screen_stations: ['grill'] })),
      after: () => (appStore.session = staffSession()),
      screen: 'KitchenScreen',
      framed: true,
    },
  ];

  test.each(cases)('$name', async ({ arrange, after, screen, framed, kind }) => {
    arrange();
    await showShell();
    after?.();
    flushSync();
    expect(screenShown()).toBe(screen);
    expect(document.querySelectorAll('.screen [data-screen]')).toHaveLength(1);
    if (kind) expect(document.querySelector('[data-screen]')?.getAttribute('data-kind')).toBe(kind);
    expect(document.querySelector('.status-button') !== null).toBe(framed);
    expect(button('Close Vorlek POS').disabled).toBe(false);
  });

  test('with PIN-only sign-in, the name screen chosen stays until the person signs out', async () => {
    till.answers.quick_sign_in_on = true;
    await showShell();
    appStore.nameSignIn = true;
    flushSync();
    expect(screenShown()).toBe('NameSignInScreen');
    await appStore.signedIn(staffSession());
    flushSync();
    expect(screenShown()).toBe('OpenShiftScreen');
    await appStore.signOut();
    flushSync();
    expect(screenShown()).toBe('QuickSignInScreen');
  });

  test('the screens outside the frame show no banner even when the till is switched off', async () => {
    till.answers.state = deviceStatus({ enrolled: false, revoked: true, update_required: true });
    await showShell();
    expect(screenShown()).toBe('SetupWizard');
    expect(bannerTexts()).toEqual([]);
  });

  test('a kitchen screen blocked by an open shift shows why, once someone is signed in', async () => {
    till.answers.screen_settings = screenSettings({
      capabilities: ['tables'],
      kitchen_screen_stations: ['grill'],
      kitchen_screen_blocked: 'open_shift',
    });
    await showShell();
    expect(document.querySelector('.kitchen-blocked')).toBeNull();
    appStore.session = staffSession();
    flushSync();
    expect(screenShown()).toBe('OpenShiftScreen');
    expect(document.querySelector('.kitchen-blocked .notice.warning')?.textContent?.trim()).toBe(
      'Kitchen screen till. Close the shift on this till first.',
    );
  });

  test('the strip opens the sync panel over a framed screen, and it stays open until it closes itself', async () => {
    await showShell();
    expect(document.querySelector('[data-screen="SyncPanel"]')).toBeNull();
    document.querySelector<HTMLButtonElement>('.status-button')!.click();
    flushSync();
    expect(document.querySelector('[data-screen="SyncPanel"]')).not.toBeNull();
    appStore.session = staffSession();
    flushSync();
    expect(screenShown()).toBe('OpenShiftScreen');
    expect(document.querySelector('[data-screen="SyncPanel"]')).not.toBeNull();
  });

  test('the shift-closed report shows over the screen while the app store holds it', async () => {
    await showShell();
    appStore.closedShift = { report: shiftReport(), closedOtherCashier: false, closedDuringSwitch: false };
    flushSync();
    expect(document.querySelector('[data-screen="ShiftClosedDialog"]')).not.toBeNull();
    appStore.closedShift = null;
    flushSync();
    expect(document.querySelector('[data-screen="ShiftClosedDialog"]')).toBeNull();
  });
});

describe('banners', () => {
  beforeEach(async () => {
    await showShell();
  });

  const cases: {
    name: string;
    state: Partial<DeviceStatus>;
    now?: number;
    store?: () => void;
    banners: string[];
  }[] = [
    { name: 'a healthy till has none', state: {}, banners: [] },
    {
      name: 'offline for 20 s is not yet worth a banner',
      state: { online: false, offline_since: NOON - 20000, outbox_depth: 12 },
      banners: [],
    },
    {
      name: 'offline for more than 30 s says so, with the records waiting',
      state: { online: false, offline_since: NOON - 30001, outbox_depth: 12 },
      banners: ['Offline. 12 records waiting to sync.'],
    },
    { name: 'offline with one record', state: { online: false, offline_since: NOON - 60000, outbox_depth: 1 }, banners: ['Offline. 1 record waiting to sync.'] },
    { name: 'offline with thousands grouped', state: { online: false, offline_since: NOON - 60000, outbox_depth: 1250 }, banners: ['Offline. 1,250 records waiting to sync.'] },
    { name: 'offline with nothing waiting', state: { online: false, offline_since: NOON - 60000, outbox_depth: 0 }, banners: ['Offline.'] },
    { name: 'offline since an unknown time', state: { online: false, offline_since: null, outbox_depth: 3 }, banners: [] },
    { name: 'a clock 300000 ms off is close enough', state: { clock_offset_ms: 300000 }, banners: [] },
    {
      name: 'a clock 330000 ms off rounds to 6 minutes',
      state: { clock_offset_ms: 330000 },
      banners: ["This till's clock is 6 minutes off. Ask a manager to set the time."],
    },
    {
      name: 'a clock behind counts the same',
      state: { clock_offset_ms: -330000 },
      banners: ["This till's clock is 6 minutes off. Ask a manager to set the time."],
    },
    {
      name: 'a revoked till stands above every warning and hides the offline banner',
      state: { revoked: true, online: false, offline_since: NOON - 60000, outbox_depth: 4, update_required: true },
      banners: ['This till was switched off by Mama Oliech. Cash only.', 'Update required. Close this shift, then update.'],
    },
    {
      name: 'a revoked till without settings names the device\'s business',
      state: { revoked: true },
      store: () => appStore.useSettings(null),
      banners: ['This till was switched off by Mama Oliech. Cash only.'],
    },
    {
      name: 'a revoked till with no name at all',
      state: { revoked: true, device: null },
      store: () => appStore.useSettings(null),
      banners: ['This till was switched off by the business. Cash only.'],
    },
    {
      name: 'every warning, in order, in the words of a business of visits',
      state: { update_required: true, migration_pending: true, wipe_requested: true, clock_offset_ms: -900000 },
      store: () => {
        appStore.useSettings(screenSettings({ capabilities: ['service_items'] }));
        appStore.tokenRejected = true;
        appStore.diskFull = true;
        appStore.backupFailed = true;
      },
      banners: [
        'Update required. Close this shift, then update.',
        'Close the shift to install the update.',
        'Vorlek no longer accepts this till. Set it up again.',
        'This till is being wiped. Finish the current visit.',
        "This till's clock is 15 minutes off. Ask a manager to set the time.",
        'The disk is almost full. Visits stop saving when it is full. Free some space.',
        'The last backup failed. Send diagnostics from Sync status to Vorlek support.',
      ],
    },
  ];

  test.each(cases)('$name', ({ state, store, banners }) => {
    store?.();
    appStore.now = NOON;
    tillStateWith(state);
    expect(bannerTexts()).toEqual(banners);
  });

  test('the offline banner comes once the clock passes 30 s, and the revoked banner is an error', () => {
    appStore.now = NOON;
    tillStateWith({ online: false, offline_since: NOON - 20000, outbox_depth: 12 });
    expect(bannerTexts()).toEqual([]);
    appStore.now = NOON + 15000;
    flushSync();
    expect(bannerTexts()).toEqual(['Offline. 12 records waiting to sync.']);
    expect(document.querySelector('.banner')!.classList.contains('warning')).toBe(true);
    tillStateWith({ revoked: true });
    const banner = document.querySelector('.banner')!;
    expect(banner.classList.contains('error')).toBe(true);
    expect(banner.getAttribute('role')).toBe('status');
  });
});

describe('status strip', () => {
  beforeEach(async () => {
    await showShell();
    appStore.now = NOON;
  });

  const strip = () => document.querySelector<HTMLButtonElement>('.status-button')!;

  test('shows the till, the branch, the connection, the records waiting and the clock', () => {
    tillStateWith({ outbox_depth: 0 });
    expect(strip().querySelector('.code')!.textContent).toBe('NBO-T01');
    expect(strip().textContent).toContain('Westlands');
    expect(strip().getAttribute('aria-label')).toBe('Sync status: Online, 0 waiting to sync');
    expect(strip().textContent).toContain('Synced');
    const clock = document.querySelector('time.clock')!;
    expect(clock.getAttribute('datetime')).toBe(new Date(NOON).toISOString());
    expect(clock.textContent).toBe(formatTime(NOON));
  });

  const connections: { name: string; state: Partial<DeviceStatus>; text: string; depth: string }[] = [
    { name: 'online with a backlog', state: { outbox_depth: 1250 }, text: 'Online', depth: '1,250 waiting to sync' },
    {
      name: 'offline since a known moment',
      state: { online: false, offline_since: NOON - 3600000, outbox_depth: 1 },
      text: `Offline since ${formatDayTime(NOON - 3600000, NOON)}`,
      depth: '1 waiting to sync',
    },
    {
      name: 'offline, going by the last sync',
      state: { online: false, offline_since: null, last_successful_sync_at: NOON - 2 * 86400000 },
      text: `Offline since ${formatDayTime(NOON - 2 * 86400000, NOON)}`,
      depth: 'Synced',
    },
    { name: 'offline with nothing known', state: { online: false, offline_since: null }, text: 'Offline', depth: 'Synced' },
  ];

  test.each(connections)('$name', ({ state, text, depth }) => {
    tillStateWith(state);
    const spans = Array.from(strip().querySelectorAll('.num'), (s) => s.textContent);
    expect(spans).toContain(text);
    expect(spans).toContain(depth);
    expect(strip().getAttribute('aria-label')).toBe(
      `Sync status: ${text}, ${state.outbox_depth ?? 0} waiting to sync`,
    );
    expect(strip().querySelector('.offline') !== null).toBe(state.online === false);
  });

  test('names the person signed in, or the one who locked the till', () => {
    expect(strip().textContent).not.toContain('Wanjiru');
    appStore.session = staffSession();
    flushSync();
    expect(strip().textContent).toContain('Wanjiru');
    appStore.lock();
    flushSync();
    expect(screenShown()).toBe('NameSignInScreen');
    expect(strip().textContent).toContain('Wanjiru');
  });

  test('shows the sync running, printer and scale problems and a waiting update', () => {
    expect(strip().querySelector('.sync-icon.syncing')).toBeNull();
    appStore.syncing = true;
    appStore.printerProblem = 'The receipt printer is out of paper.';
    appStore.scaleProblem = 'The scale is not answering.';
    appStore.updateReady = '0.5.0';
    flushSync();
    expect(strip().querySelector('.sync-icon.syncing')).not.toBeNull();
    const problems = Array.from(strip().querySelectorAll('.problem'), (p) => p.textContent!.trim());
    expect(problems).toEqual(['The receipt printer is out of paper.', 'The scale is not answering.']);
    expect(strip().textContent).toContain('Update 0.5.0 ready');
  });
});

describe('notices', () => {
  beforeEach(async () => {
    await showShell();
  });

  test('each notice shows with its role until dismissed or timed out', () => {
    appStore.notify('Saved.');
    appStore.notify('The till could not print.', 'error');
    flushSync();
    const rows = Array.from(document.querySelectorAll('.notices .notice'));
    expect(rows.map((r) => [r.textContent!.trim(), r.getAttribute('role')])).toEqual([
      ['Saved.', 'status'],
      ['The till could not print.', 'alert'],
    ]);
    expect(document.querySelector('.notices')!.getAttribute('aria-live')).toBe('polite');
    rows[0].querySelector<HTMLButtonElement>('button[aria-label="Dismiss"]')!.click();
    flushSync();
    expect(noticeTexts()).toEqual(['The till could not print.']);
    vi.advanceTimersByTime(9000);
    flushSync();
    expect(noticeTexts()).toEqual([]);
  });

  test('notices show on the screens outside the frame too', async () => {
    appStore.tillState = deviceStatus({ enrolled: false });
    appStore.notify('Saved.');
    flushSync();
    expect(screenShown()).toBe('SetupWizard');
    expect(noticeTexts()).toEqual(['Saved.']);
  });

  // A window 768 px tall; the notices column spans 403 to 963 across and is 56 px tall.
  test.each([
    { name: 'no bar', bars: [], bottom: 16 },
    { name: 'a bar at the foot under the column', bars: [{ left: 379, right: 987, top: 680, bottom: 736 }], bottom: 96 },
    { name: 'a bar beside the column', bars: [{ left: 1000, right: 1300, top: 680, bottom: 736 }], bottom: 16 },
    { name: 'a bar above where the column stands', bars: [{ left: 379, right: 987, top: 500, bottom: 560 }], bottom: 16 },
    { name: 'a hidden bar', bars: [{ left: 0, right: 0, top: 0, bottom: 0 }], bottom: 16 },
    {
      name: 'two bars: clear of the higher',
      bars: [
        { left: 379, right: 987, top: 700, bottom: 752 },
        { left: 379, right: 700, top: 660, bottom: 700 },
      ],
      bottom: 116,
    },
  ])('notices stand clear of button bars: $name', ({ bars, bottom }) => {
    expect(noticesBottom(768, { left: 403, right: 963, height: 56 }, bars)).toBe(bottom);
  });
});

describe('wipe report', () => {
  beforeEach(async () => {
    await showShell();
  });

  const cases = [
    { lost: 3, switching: false, notices: ['This till was wiped. 3 unsynced records kept for Vorlek support.'] },
    { lost: 0, switching: false, notices: ['This till was wiped.'] },
    { lost: 3, switching: true, notices: [] },
  ];

  test.each(cases)('$lost lost, switching business $switching', ({ lost, switching, notices }) => {
    const reset = vi.spyOn(cartStore, 'reset');
    if (switching) appStore.switchBusiness({ server: 'https://office.example/api/v1', from: 'Mama Oliech' });
    appStore.wipeFinished = lost;
    flushSync();
    expect(reset).toHaveBeenCalledTimes(1);
    expect(noticeTexts()).toEqual(notices);
    if (notices.length) expect(document.querySelector('.notices .notice')!.classList.contains('warning')).toBe(true);
    expect(appStore.wipeFinished).toBeNull();
    reset.mockRestore();
  });
});

describe('window buttons', () => {
  beforeEach(async () => {
    till.answers.state = deviceStatus({ enrolled: false });
    await showShell();
  });

  const dialog = () => document.querySelector('[role="dialog"]');

  test('"Close Vorlek POS?" asks with "Close" and "Keep open"; keeping it open leaves the button enabled', async () => {
    const close = button('Close Vorlek POS');
    expect(close.title).toBe('Close');
    close.click();
    flushSync();
    expect(dialog()!.textContent).toContain('Close Vorlek POS?');
    expect(dialogButton('Keep open')).toBeTruthy();
    expect(dialogButton('Close')).toBeTruthy();
    expect(close.disabled).toBe(true);
    dialogButton('Keep open').click();
    await settle();
    expect(dialog()).toBeNull();
    expect(close.disabled).toBe(false);
    expect(till.keys()).not.toContain('plugin:process|exit');
  });

  test('confirming ends the program with code 0', async () => {
    button('Close Vorlek POS').click();
    flushSync();
    dialogButton('Close').click();
    await settle();
    expect(till.callsOf('plugin:process|exit').map((c) => c.args)).toEqual([{ code: 0 }]);
    expect(button('Close Vorlek POS').disabled).toBe(true);
  });

  test('a refused exit says so and enables the button again', async () => {
    till.shell['plugin:process|exit'] = new Error('exit refused');
    button('Close Vorlek POS').click();
    flushSync();
    dialogButton('Close').click();
    await settle();
    expect(noticeTexts()).toEqual(['The till could not be closed.']);
    expect(document.querySelector('.notices .notice')!.getAttribute('role')).toBe('alert');
    expect(button('Close Vorlek POS').disabled).toBe(false);
  });

  test('the close button is disabled while another question is open', async () => {
    void approvalsStore.confirm({ title: 'Discard this sale?', confirmLabel: 'Discard' });
    flushSync();
    const close = button('Close Vorlek POS');
    expect(close.disabled).toBe(true);
    close.click();
    flushSync();
    expect(dialog()!.textContent).toContain('Discard this sale?');
    approvalsStore.confirmation!.resolve(false);
    flushSync();
    void approvalsStore.askManager('tenant.points.void', 'Void this sale.');
    flushSync();
    expect(close.disabled).toBe(true);
  });

  test('minimise asks the window, and a refusal gives a notice', async () => {
    button('Minimise').click();
    await settle();
    expect(till.keys()).toContain('plugin:window|minimize');
    expect(noticeTexts()).toEqual([]);
    till.shell['plugin:window|minimize'] = new Error('refused');
    button('Minimise').click();
    await settle();
    expect(noticeTexts()).toEqual(['The till could not be minimised.']);
  });
});

describe('idle lock', () => {
  async function signedInOn(
    fields: { preferences?: number | null; settings?: number | null; kitchen?: boolean } = {},
  ) {
    till.answers.local_preferences = localPreferences({ inactivity_minutes: fields.preferences ?? null });
    till.answers.screen_settings = screenSettings({
      inactivity_minutes: fields.settings ?? null,
      ...(fields.kitchen ? { capabilities: ['tables'], kitchen_screen_stations: ['grill'] } : {}),
    });
    await showShell();
    await appStore.signedIn(staffSession());
    flushSync();
  }

  async function idleFor(ms: number) {
    await vi.advanceTimersByTimeAsync(ms);
    flushSync();
  }

  const limits = [
    { name: 'the till\'s own limit wins', preferences: 2, settings: 3, minutes: 2 },
    { name: 'the business\'s limit without one of the till', preferences: null, settings: 3, minutes: 3 },
    { name: 'ten minutes without either', preferences: null, settings: null, minutes: 10 },
  ];

  test.each(limits)('$name', async ({ preferences, settings, minutes }) => {
    await signedInOn({ preferences, settings });
    await idleFor(minutes * 60000 - 1000);
    expect(appStore.session).not.toBeNull();
    await idleFor(15000 + 1000);
    expect(appStore.session).toBeNull();
    expect(appStore.lockedSession?.staff_uuid).toBe('staff-1');
    expect(screenShown()).toBe('NameSignInScreen');
  });

  test('a key or a press keeps the till unlocked', async () => {
    await signedInOn();
    await idleFor(9 * 60000);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    await idleFor(5 * 60000);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await idleFor(9 * 60000);
    expect(appStore.session).not.toBeNull();
    await idleFor(60000 + 15000);
    expect(appStore.session).toBeNull();
  });

  test('a kitchen screen never locks', async () => {
    await signedInOn({ kitchen: true });
    expect(screenShown()).toBe('KitchenScreen');
    // Past the ten-minute default and its warning; the board polls all the while, so no longer than that.
    await idleFor(11 * 60000);
    expect(appStore.session).not.toBeNull();
  });
});

describe('back at sign-in', () => {
  const BACK = 'plugin:window|back_at_sign_in';

  const ways = [
    { name: 'a sign-out tells the shell', leave: () => appStore.signOut(), told: 1 },
    { name: 'the lock tells the shell', leave: () => appStore.lock(), told: 1 },
    { name: 'a kitchen screen\'s sign-out tells the shell', kitchen: true, leave: () => appStore.signOut(), told: 1 },
    { name: 'staying signed in tells nothing', leave: () => undefined, told: 0 },
    { name: 'a lock whose keeping has not answered tells nothing yet', hang: 'lock_till', leave: () => appStore.lock(), told: 0 },
  ];

  test.each(ways)('$name', async ({ kitchen, hang, leave, told }) => {
    if (kitchen)
      till.answers.screen_settings = screenSettings({ capabilities: ['tables'], kitchen_screen_stations: ['grill'] });
    let answerHung: (() => void) | null = null;
    if (hang) till.answers[hang] = new Promise((done) => (answerHung = () => done(null)));
    await showShell();
    expect(screenShown()).toBe('NameSignInScreen');
    await appStore.signedIn(staffSession());
    flushSync();
    expect(screenShown()).not.toBe('NameSignInScreen');
    await leave();
    await settle();
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(till.callsOf(BACK)).toHaveLength(told);
    if (!answerHung) return;
    // Told once the core answers; nothing of this page is left waiting.
    (answerHung as () => void)();
    await settle();
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(till.callsOf(BACK)).toHaveLength(1);
  });

  test('the sign-in screen at start tells nothing', async () => {
    await showShell();
    expect(screenShown()).toBe('NameSignInScreen');
    expect(till.callsOf(BACK)).toHaveLength(0);
  });
});

describe('renewal of the web process', () => {
  const AT_REST = 'plugin:window|at_rest';

  test('the one signed in before it goes on after it, and nobody without a hand-over', async () => {
    const cases = [
      { handover: { session: staffSession() }, signedIn: true },
      { handover: null, signedIn: false },
      { handover: { session: { staff_uuid: 'staff-1' } }, signedIn: false },
    ];
    for (const { handover, signedIn } of cases) {
      till.shell['plugin:window|take_handover'] = handover;
      till.answers.current_shift = openShift('staff-1');
      await showShell();
      expect(appStore.session !== null).toBe(signedIn);
      expect(screenShown() === 'NameSignInScreen').toBe(!signedIn);
      unmount(shown!);
      shown = null;
      appStore.session = null;
    }
  });

  test('a kitchen screen says it is at rest, with who is signed in, while nothing locks it', async () => {
    till.shell[AT_REST] = null;
    till.answers.screen_settings = screenSettings({ capabilities: ['tables'], kitchen_screen_stations: ['grill'] });
    await showShell();
    await appStore.signedIn(staffSession());
    flushSync();
    expect(screenShown()).toBe('KitchenScreen');
    await vi.advanceTimersByTimeAsync(31000);
    const told = till.callsOf(AT_REST);
    expect(told.length).toBeGreaterThanOrEqual(2);
    expect(told.at(-1)?.args).toEqual({ handover: { session: staffSession() } });
  });

  test('a kitchen board says it is at rest as soon as it has loaded, before the idle check', async () => {
    till.shell[AT_REST] = null;
    till.answers.screen_settings = screenSettings({ capabilities: ['tables'], kitchen_screen_stations: ['grill'] });
    till.answers.kitchen_board = { stations: ['grill'], tickets: [], seq: 1, hub_time: 0 };
    await showShell();
    await appStore.signedIn(staffSession());
    flushSync();
    expect(screenShown()).toBe('KitchenScreen');
    await settle();
    expect(kitchenScreenStore.loaded).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(till.callsOf(AT_REST).map((c) => c.args)).toEqual([{ handover: { session: staffSession() } }]);
  });
});

describe('full screen', () => {
  test('applied once when setup is done, with always on top, as the till\'s setting says', async () => {
    till.answers.local_preferences = localPreferences({ full_screen: false });
    await showShell();
    expect(till.callsOf('plugin:window|set_fullscreen').map((c) => c.args)).toEqual([{ value: false }]);
    expect(till.callsOf('plugin:window|set_always_on_top').map((c) => c.args)).toEqual([{ value: false }]);
    appStore.applyPreferences(localPreferences({ full_screen: true }));
    await settle();
    expect(till.callsOf('plugin:window|set_fullscreen')).toHaveLength(1);
  });

  test('not before setup is done, and tried again after a refusal', async () => {
    till.answers.local_preferences = localPreferences({ setup_completed: false });
    till.shell['plugin:window|set_fullscreen'] = new Error('refused');
    await showShell();
    expect(till.callsOf('plugin:window|set_fullscreen')).toHaveLength(0);
    appStore.applyPreferences(localPreferences());
    await settle();
    expect(till.callsOf('plugin:window|set_fullscreen')).toHaveLength(1);
    till.shell['plugin:window|set_fullscreen'] = null;
    appStore.applyPreferences(localPreferences());
    await settle();
    expect(till.callsOf('plugin:window|set_fullscreen').map((c) => c.args)).toEqual([{ value: true }, { value: true }]);
    appStore.applyPreferences(localPreferences());
    await settle();
    expect(till.callsOf('plugin:window|set_fullscreen')).toHaveLength(2);
  });
});

describe('mount and unmount', () => {
  test('unmounting stops the app store and the idle check', async () => {
    await showShell();
    await appStore.signedIn(staffSession());
    unmount(shown!);
    shown = null;
    const calls = till.transport.calls.length;
    await vi.advanceTimersByTimeAsync(60 * 60000);
    expect(appStore.session).not.toBeNull();
    expect(till.transport.calls.length).toBe(calls);
  });
});

describe('updates', () => {
  // The cart as the sale screens will keep it: lines can come and go.
  let cartLines = $state(0);
  beforeEach(() => {
    cartLines = 0;
    Object.defineProperty(cartStore, 'isEmpty', { get: () => cartLines === 0, configurable: true });
  });
  afterEach(() => {
    Object.defineProperty(cartStore, 'isEmpty', { value: true, configurable: true });
  });

  const checks = () => till.callsOf('plugin:updater|check').map((c) => c.args);

  test('an enrolled till checks once started and then every hour, on its channel and with its device', async () => {
    till.answers.local_preferences = localPreferences({ update_channel: 'pilot' });
    await showShell();
    const asked = { headers: { 'X-Vorlek-Channel': 'pilot', 'X-Vorlek-Device': 'dev-1' }, timeout: 30000 };
    expect(checks()).toEqual([asked]);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(checks()).toEqual([asked, asked]);
  });

  test('a till that is not enrolled never checks', async () => {
    till.answers.state = deviceStatus({ enrolled: false, device: null });
    await showShell();
    await vi.advanceTimersByTimeAsync(3600000);
    expect(checks()).toEqual([]);
  });

  test('an update found during a shift waits in the strip until the shift is closed and the cart is empty', async () => {
    till.answers.state = deviceStatus({ open_shift_uuid: 'shift-1' });
    till.answers.current_shift = openShift('staff-1');
    till.shell['plugin:updater|check'] = { version: '0.5.0' };
    await showShell();
    appStore.session = staffSession();
    cartLines = 2;
    await settle();
    expect(updaterStore.state).toBe('ready');
    expect(screenShown()).toBe('RetailSaleScreen');
    expect(document.querySelector('.status-button')!.textContent).toContain('Update 0.5.0 ready');
    expect(till.keys()).not.toContain('plugin:updater|install');

    tillStateWith({ open_shift_uuid: null });
    await settle();
    expect(till.keys()).not.toContain('plugin:updater|install');

    cartLines = 0;
    await settle();
    expect(till.keys().filter((k) => k.startsWith('plugin:updater|install') || k === 'plugin:process|restart')).toEqual([
      'plugin:updater|install',
      'plugin:process|restart',
    ]);
    expect(appStore.updateReady).toBeNull();
  });

  test('no till state yet counts as a shift open', async () => {
    till.hanging.add('state');
    await showShell();
    updaterStore.pending = { version: '0.5.0' };
    updaterStore.version = '0.5.0';
    updaterStore.state = 'ready';
    await settle();
    expect(appStore.updateReady).toBe('0.5.0');
    expect(till.keys()).not.toContain('plugin:updater|install');
  });
});
