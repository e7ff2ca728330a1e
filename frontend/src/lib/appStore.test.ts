import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppStore, dropHiddenSelection, guardReloadKeys, receiptOf, type Screen } from './appStore.svelte';
import {
  deviceStatus,
  FakeTill,
  localPreferences,
  MemoryStorage,
  openShift,
  screenSettings,
  staffSession,
} from './appStore.fixture';
import { CommandFailure, invokeCommand, type Session } from './bridge';
import { wordingNoun } from './format';
import { itemImageStore } from './itemImages.svelte';
import { SWITCHING_KEY } from './switching';

const STATE_UNREADABLE = 'The till could not read its state. Restart Vorlek POS.';

let till: FakeTill;
let storage: MemoryStorage;

beforeEach(() => {
  vi.useFakeTimers();
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  till = new FakeTill();
});

afterEach(() => {
  till.close();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// Lets every answer already given reach the store.
const settle = () => vi.advanceTimersByTimeAsync(0);

const me = staffSession();
const restaurant = screenSettings({ capabilities: ['tables'] });
const kitchenTill = screenSettings({ capabilities: ['tables'], kitchen_screen_stations: [{ station_uuid: 'st-1' }] });

describe('screen rule', () => {
  type Fields = Partial<
    Pick<AppStore, 'tillState' | 'openFailure' | 'settings' | 'preferences' | 'session' | 'shift' | 'setupStep'>
  >;
  // Each case starts from a set-up till with a signed-in cashier on their own retail shift ("sale").
  const cases: { name: string; fields: Fields; screen: Screen }[] = [
    {
      name: 'a damaged store that could not open',
      fields: { openFailure: new CommandFailure('database_damaged', '') },
      screen: 'damaged',
    },
    { name: 'locked secrets', fields: { openFailure: new CommandFailure('secrets', '') }, screen: 'data_locked' },
    { name: 'a full disk', fields: { openFailure: new CommandFailure('disk_full', '') }, screen: 'disk_problem' },
    {
      name: 'files the till may not use',
      fields: { openFailure: new CommandFailure('access_denied', '') },
      screen: 'access_denied',
    },
    {
      name: 'a save that may have been kept',
      fields: { openFailure: new CommandFailure('may_have_been_kept', '') },
      screen: 'save_uncertain',
    },
    {
      name: 'a save refused until the till starts again',
      fields: { openFailure: new CommandFailure('restart_required', '') },
      screen: 'save_uncertain',
    },
    {
      name: 'a too old program',
      fields: { openFailure: new CommandFailure('app_too_old', '') },
      screen: 'data_locked',
    },
    { name: 'no state yet', fields: { tillState: null }, screen: 'loading' },
    {
      name: 'not enrolled, even with a damaged store',
      fields: { tillState: deviceStatus({ enrolled: false, database: 'damaged' }) },
      screen: 'setup',
    },
    {
      name: 'an enrolled till with a damaged store',
      fields: { tillState: deviceStatus({ database: 'damaged' }) },
      screen: 'damaged',
    },
    {
      name: 'the first download not done',
      fields: { tillState: deviceStatus({ bootstrapped: false }) },
      screen: 'setup',
    },
    { name: 'the setup wizard on a step', fields: { setupStep: 'printers' }, screen: 'setup' },
    {
      name: 'setup not completed in the preferences',
      fields: { preferences: localPreferences({ setup_completed: false }) },
      screen: 'setup',
    },
    { name: 'preferences not loaded yet', fields: { preferences: null }, screen: 'sale' },
    { name: 'nobody signed in', fields: { session: null }, screen: 'sign_in' },
    {
      name: 'a kitchen-screen till before sign-in',
      fields: { settings: kitchenTill, session: null },
      screen: 'sign_in',
    },
    { name: 'a kitchen-screen till after sign-in', fields: { settings: kitchenTill }, screen: 'kitchen' },
    {
      name: 'a kitchen-screen till blocked by an open shift follows the ordinary rule',
      fields: { settings: { ...kitchenTill, kitchen_screen_blocked: 'open_shift' }, shift: null },
      screen: 'open_shift',
    },
    {
      name: 'a restaurant on a shift opened by another',
      fields: { settings: restaurant, shift: openShift('staff-2') },
      screen: 'sale',
    },
    { name: 'a restaurant with no shift', fields: { settings: restaurant, shift: null }, screen: 'open_shift' },
    { name: 'a shop on a shift opened by another', fields: { shift: openShift('staff-2') }, screen: 'open_shift' },
    { name: 'a shop with no shift', fields: { shift: null }, screen: 'open_shift' },
    { name: 'a shop on the cashier\'s own shift', fields: {}, screen: 'sale' },
  ];
  it.each(cases)('$name shows $screen', ({ fields, screen }) => {
    const store = new AppStore();
    Object.assign(store, {
      tillState: deviceStatus(),
      settings: screenSettings(),
      preferences: localPreferences(),
      session: me,
      shift: openShift(me.staff_uuid),
      ...fields,
    });
    expect(store.screen).toBe(screen);
  });

  const blocked: { name: string; settings: ReturnType<typeof screenSettings>; text: string | null }[] = [
    { name: 'a till without stations', settings: { ...restaurant, kitchen_screen_blocked: 'open_shift' }, text: null },
    {
      name: 'an open shift',
      settings: { ...kitchenTill, kitchen_screen_blocked: 'open_shift' },
      text: 'Kitchen screen till. Close the shift on this till first.',
    },
    {
      name: 'parked sales',
      settings: { ...kitchenTill, kitchen_screen_blocked: 'parked_sales' },
      text: 'Kitchen screen till. Finish the parked sales on this till first.',
    },
    { name: 'another reason', settings: { ...kitchenTill, kitchen_screen_blocked: 'other' }, text: null },
    { name: 'nothing blocking', settings: kitchenTill, text: null },
  ];
  it.each(blocked)('kitchenBlocked for $name', ({ settings, text }) => {
    const store = new AppStore();
    store.useSettings(settings);
    expect(store.kitchenBlocked).toBe(text);
  });
});

describe('refresh', () => {
  it('loads state, settings, preferences, shift, quick sign-in and the open exchange', async () => {
    till.ready();
    till.answers.screen_settings = screenSettings({ capabilities: ['service_items'] });
    till.answers.current_shift = openShift('staff-1');
    till.answers.quick_sign_in_on = true;
    till.answers.open_exchange = { exchange_uuid: 'ex-1' };
    const store = new AppStore();
    await store.refresh();
    expect(store.tillState).toEqual(deviceStatus());
    expect(store.settings?.capabilities).toEqual(['service_items']);
    expect(store.noun).toBe('visit');
    expect(wordingNoun).toBe('visit');
    expect(store.preferences).toEqual(localPreferences());
    expect(store.shift).toEqual(openShift('staff-1'));
    expect(store.quickSignIn).toBe(true);
    expect(store.exchange).toEqual({ exchange_uuid: 'ex-1' });
    store.useSettings(null);
  });

  it('reads only the state of a till that is not enrolled', async () => {
    till.ready();
    till.answers.state = deviceStatus({ enrolled: false });
    const store = new AppStore();
    await store.refresh();
    expect(till.commands()).toEqual(['state']);
    expect(store.screen).toBe('setup');
  });

  it('asks nothing about quick sign-in before the first download', async () => {
    till.ready();
    till.answers.state = deviceStatus({ bootstrapped: false });
    till.answers.quick_sign_in_on = true;
    const store = new AppStore();
    await store.refresh();
    expect(till.commands()).not.toContain('quick_sign_in_on');
    expect(store.quickSignIn).toBe(false);
  });

  it('reads quick sign-in as off and no open exchange when those commands fail', async () => {
    till.ready();
    till.refusals = { quick_sign_in_on: 'database_busy', open_exchange: 'database_busy' };
    const store = new AppStore();
    store.quickSignIn = true;
    store.exchange = { exchange_uuid: 'old' };
    await store.refresh();
    expect(store.quickSignIn).toBe(false);
    expect(store.exchange).toBeNull();
    expect(store.notices).toEqual([]);
  });

  const failures: { code: string; screen: Screen; notice: boolean }[] = [
    { code: 'secrets', screen: 'data_locked', notice: false },
    { code: 'secret_key_missing', screen: 'data_locked', notice: false },
    { code: 'must_set_up_again', screen: 'data_locked', notice: false },
    { code: 'app_too_old', screen: 'data_locked', notice: false },
    { code: 'removable_media', screen: 'data_locked', notice: false },
    { code: 'database_damaged', screen: 'damaged', notice: false },
    { code: 'disk_full', screen: 'disk_problem', notice: false },
    { code: 'io', screen: 'disk_problem', notice: false },
    { code: 'database_busy', screen: 'data_in_use', notice: false },
    { code: 'database_error', screen: 'data_unopened', notice: false },
    { code: 'lock_poisoned', screen: 'data_unopened', notice: false },
    { code: 'task_failed', screen: 'loading', notice: true },
    { code: 'unknown', screen: 'loading', notice: true },
  ];
  it.each(failures)('"state" failing with $code shows $screen', async ({ code, screen, notice }) => {
    till.refusals = { state: code };
    const store = new AppStore();
    await store.refresh();
    expect(store.screen).toBe(screen);
    expect(store.openFailure?.code ?? null).toBe(notice ? null : code);
    expect(store.notices).toEqual(notice ? [{ id: 1, tone: 'error', text: STATE_UNREADABLE }] : []);
  });

  const loadFailures: { code: string; screen: Screen; notice: boolean }[] = [
    { code: 'database_error', screen: 'sign_in', notice: true },
    { code: 'io', screen: 'disk_problem', notice: false },
    { code: 'database_busy', screen: 'data_in_use', notice: false },
  ];
  it.each(loadFailures)('a load after the state failing with $code shows $screen', async ({ code, screen, notice }) => {
    till.ready();
    till.refusals = { screen_settings: code };
    const store = new AppStore();
    await store.refresh();
    expect(store.screen).toBe(screen);
    expect(store.notices.map((n) => n.text)).toEqual(notice ? [STATE_UNREADABLE] : []);
  });

  it('keeps what it had read when a load after the state fails', async () => {
    till.ready();
    delete till.answers.local_preferences;
    const store = new AppStore();
    store.preferences = localPreferences({ theme: 'dark' });
    await store.refresh();
    expect(store.tillState).toEqual(deviceStatus());
    expect(store.preferences?.theme).toBe('dark');
    expect(store.notices.map((n) => n.text)).toEqual([STATE_UNREADABLE]);
  });

  it('clears an earlier open failure once the state reads', async () => {
    till.ready();
    const store = new AppStore();
    store.openFailure = new CommandFailure('secrets', '');
    await store.refresh();
    expect(store.openFailure).toBeNull();
    expect(store.screen).toBe('sign_in');
  });
});

describe('refreshState', () => {
  it('reads the state and, on a usable till, the open shift', async () => {
    till.ready();
    till.answers.current_shift = openShift('staff-9');
    const store = new AppStore();
    await store.refreshState();
    expect(till.commands()).toEqual(['state', 'current_shift']);
    expect(store.shift).toEqual(openShift('staff-9'));
  });

  // A device taken out for a restore, a sign-out or a wipe that could not be opened again.
  const reopenFailures: { code: string; screen: Screen }[] = [
    { code: 'disk_full', screen: 'disk_problem' },
    { code: 'io', screen: 'disk_problem' },
    { code: 'must_set_up_again', screen: 'data_locked' },
    { code: 'secret_store_unavailable', screen: 'data_locked' },
    { code: 'database_busy', screen: 'data_in_use' },
    { code: 'database_error', screen: 'data_unopened' },
    { code: 'access_denied', screen: 'access_denied' },
    { code: 'restart_required', screen: 'save_uncertain' },
  ];
  it.each(reopenFailures)('"state" failing with $code shows $screen, as at start', async ({ code, screen }) => {
    till.ready();
    const store = new AppStore();
    await store.refresh();
    expect(store.screen).toBe('sign_in');
    till.refusals = { state: code };
    await store.refreshState();
    expect(store.screen).toBe(screen);
    expect(store.openFailure?.code).toBe(code);
    expect(store.notices).toEqual([]);
    delete till.refusals.state;
    await store.refreshState();
    expect(store.openFailure).toBeNull();
  });

  it('forgets the state when the till is not enrolled and changes nothing on other failures', async () => {
    const store = new AppStore();
    store.tillState = deviceStatus();
    till.refusals = { state: 'task_failed' };
    await store.refreshState();
    expect(store.tillState).toEqual(deviceStatus());
    expect(store.notices).toEqual([]);
    till.refusals = { state: 'not_enrolled' };
    await store.refreshState();
    expect(store.tillState).toBeNull();
  });
});

describe('a full or failing disk while the till runs', () => {
  const failures: { name: string; command: string; code: string; screen: Screen }[] = [
    { name: 'a sale that finds no room', command: 'complete_sale', code: 'disk_full', screen: 'disk_problem' },
    { name: 'a read the disk will not give', command: 'search_catalogue', code: 'io', screen: 'disk_problem' },
    { name: 'a bundle whose chosen folder failed', command: 'diagnostics_bundle', code: 'io', screen: 'sale' },
    { name: 'another refusal', command: 'complete_sale', code: 'database_error', screen: 'sale' },
    { name: 'a picture folder the disk will not list', command: 'item_images', code: 'io', screen: 'disk_problem' },
    // Failures that are not a file's: the disk is not failing.
    { name: 'an unreadable parked cart', command: 'recall_sale', code: 'stored_data_invalid', screen: 'sale' },
    { name: 'an unreadable receipt', command: 'sale_receipt', code: 'stored_data_invalid', screen: 'sale' },
    { name: 'an unreadable sale', command: 'find_sale_for_return', code: 'stored_data_invalid', screen: 'sale' },
    { name: 'a cart that JSON cannot hold', command: 'park_sale', code: 'stored_json_invalid', screen: 'sale' },
    { name: 'an open sale JSON cannot hold', command: 'save_open_sale', code: 'stored_json_invalid', screen: 'sale' },
    { name: 'a device without pictures', command: 'item_images', code: 'not_found', screen: 'sale' },
    { name: 'pictures that could not be fetched', command: 'item_images', code: 'picture', screen: 'sale' },
    { name: 'a zip writer that refused', command: 'diagnostics_bundle', code: 'archive', screen: 'sale' },
    { name: 'a device uuid that names no folder', command: 'poll_enrolment', code: 'decode_failed', screen: 'sale' },
  ];
  it.each(failures)('$name shows $screen', async ({ command, code, screen }) => {
    till.ready();
    till.answers.current_shift = openShift(me.staff_uuid);
    till.refusals[command] = code;
    const store = new AppStore();
    await store.start();
    await store.signedIn(me);
    expect(store.screen).toBe('sale');
    await invokeCommand(command).catch(() => undefined);
    expect(store.screen).toBe(screen);
    store.stop();
  });

  it('trying again goes back to the screens, and a till still failing comes back to the disk screen', async () => {
    till.ready();
    till.refusals.complete_sale = 'disk_full';
    const store = new AppStore();
    await store.start();
    await invokeCommand('complete_sale').catch(() => undefined);
    expect(store.diskFailure?.code).toBe('disk_full');
    expect(store.screen).toBe('disk_problem');
    await store.retryAfterDiskFailure();
    expect(store.diskFailure).toBeNull();
    expect(store.screen).toBe('sign_in');

    till.refusals.state = 'io';
    await invokeCommand('complete_sale').catch(() => undefined);
    await store.retryAfterDiskFailure();
    expect(store.openFailure?.code).toBe('io');
    expect(store.screen).toBe('disk_problem');

    // Stopped, the store hears of no failure.
    store.stop();
    store.openFailure = null;
    await invokeCommand('complete_sale').catch(() => undefined);
    expect(store.diskFailure).toBeNull();
  });
});

describe('a save the till cannot be sure of', () => {
  const kept = (receipt?: string) => ({
    code: 'may_have_been_kept',
    detail: { error: 'may_have_been_kept', cause: { error: 'io', detail: 'till.db-wal' }, ...(receipt ? { receipt_number: receipt } : {}) },
  });

  it.each([
    { name: 'a sale', command: 'complete_sale' },
    { name: 'a shift close', command: 'close_shift' },
    { name: 'a bill payment', command: 'pay_tab' },
  ])('met by $name blocks every screen until the till starts again, whatever "state" says', async ({ command }) => {
    till.ready();
    till.answers.current_shift = openShift(me.staff_uuid);
    till.refusals[command] = kept('T01-000042');
    const store = new AppStore();
    await store.start();
    await store.signedIn(me);
    expect(store.screen).toBe('sale');
    await invokeCommand(command).catch(() => undefined);
    expect(store.screen).toBe('save_uncertain');
    await store.refresh();
    await store.retryAfterDiskFailure();
    expect(store.tillState?.database).toBe('healthy');
    expect(store.screen).toBe('save_uncertain');
    store.stop();
  });

  it('keeps the first receipt named; a later refusal names it or not', async () => {
    till.ready();
    const store = new AppStore();
    await store.start();
    till.refusals.park_sale = kept();
    await invokeCommand('park_sale').catch(() => undefined);
    expect(receiptOf(store.uncertainSave)).toBeNull();
    till.refusals.complete_sale = kept('T01-000042');
    await invokeCommand('complete_sale').catch(() => undefined);
    expect(receiptOf(store.uncertainSave)).toBe('T01-000042');
    till.refusals.open_shift = { code: 'restart_required', detail: { error: 'restart_required' } };
    await invokeCommand('open_shift').catch(() => undefined);
    expect(store.uncertainSave?.code).toBe('may_have_been_kept');
    expect(receiptOf(store.uncertainSave)).toBe('T01-000042');
    store.stop();
  });
});

describe('files the till may not use while it runs', () => {
  it.each([
    { name: 'a sale', command: 'complete_sale', screen: 'access_denied' },
    { name: 'a bundle in a folder the user chose', command: 'diagnostics_bundle', screen: 'sale' },
  ])('met by $name shows $screen', async ({ command, screen }) => {
    till.ready();
    till.answers.current_shift = openShift(me.staff_uuid);
    till.refusals[command] = { code: 'access_denied', detail: { error: 'access_denied', path: '/data/x', user: 'till', owner: 'root' } };
    const store = new AppStore();
    await store.start();
    await store.signedIn(me);
    await invokeCommand(command).catch(() => undefined);
    expect(store.screen).toBe(screen);
    store.stop();
  });
});

describe('a restore that failed', () => {
  const inPlace = { store_in_place: 'backup', restored_from: '/b.db', backup_taken_at: 0, damaged_copy: '/d', unsynced_entries_in_damaged_file: 2 };
  it.each([
    { name: 'with the backup in place on a till that opens', restore: inPlace, state: deviceStatus(), screen: 'restored' },
    { name: 'with the backup in place on a till that does not', restore: inPlace, state: null, screen: 'disk_problem' },
    { name: 'with nothing replaced', restore: { store_in_place: 'live' }, state: deviceStatus({ database: 'damaged' }), screen: 'damaged' },
    { name: 'that says nothing of what is in place', restore: null, state: deviceStatus(), screen: 'sale' },
  ])('$name shows $screen', ({ restore, state, screen }) => {
    const store = new AppStore();
    Object.assign(store, { settings: screenSettings(), preferences: localPreferences(), session: me, shift: openShift(me.staff_uuid) });
    if (state) store.tillState = state;
    else store.openFailure = new CommandFailure('io', '');
    store.restoreAnswered(new CommandFailure('io', '', restore ? { error: 'io', restore } : { error: 'io' }));
    expect(store.screen).toBe(screen);
    store.restoreNoticeRead();
    expect(store.screen).toBe(state ? (state.database === 'damaged' ? 'damaged' : 'sale') : 'disk_problem');
  });
});

describe('notices', () => {
  it('go after 5 s, errors after 9 s from when each was added', async () => {
    const store = new AppStore();
    store.notify('Saved.');
    store.notify('First failure', 'error');
    await vi.advanceTimersByTimeAsync(1000);
    store.notify('Second failure', 'error');
    const texts = () => store.notices.map((n) => n.text);
    expect(store.notices[0]).toEqual({ id: 1, tone: 'info', text: 'Saved.' });
    await vi.advanceTimersByTimeAsync(3999);
    expect(texts()).toEqual(['Saved.', 'First failure', 'Second failure']);
    await vi.advanceTimersByTimeAsync(1);
    expect(texts()).toEqual(['First failure', 'Second failure']);
    await vi.advanceTimersByTimeAsync(4000);
    expect(texts()).toEqual(['Second failure']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(texts()).toEqual([]);
  });

  it('dismiss removes one notice and ignores an id already gone', () => {
    const store = new AppStore();
    store.notify('a');
    store.notify('b', 'warning');
    store.dismiss(1);
    store.dismiss(1);
    expect(store.notices).toEqual([{ id: 2, tone: 'warning', text: 'b' }]);
  });
});

describe('queries', () => {
  it('answer from the session and the settings', () => {
    const store = new AppStore();
    expect([store.can('tenant.points.void'), store.hasCapability('tables'), store.acceptsPayment('card')]).toEqual([
      false,
      false,
      true,
    ]);
    store.session = staffSession({ permissions: ['tenant.points.void'] });
    store.useSettings(screenSettings({ capabilities: ['tables'], payment_methods: ['cash', 'mpesa'] }));
    expect([store.can('tenant.points.void'), store.hasCapability('tables'), store.acceptsPayment('card')]).toEqual([
      true,
      true,
      false,
    ]);
    expect(store.acceptsPayment('mpesa')).toBe(true);
    expect(store.isManager).toBe(false);
    store.session = staffSession({ permissions: ['tenant.pos.shifts.manage'] });
    expect(store.isManager).toBe(true);
    store.useSettings(null);
  });

  it('requireManager answers "self" without asking, else what the manager gave', () => {
    const store = new AppStore();
    const ask = vi.fn((permission: string) => ({ permission }));
    store.session = staffSession({ permissions: ['tenant.points.void'] });
    expect(store.requireManager('tenant.points.void', ask)).toBe('self');
    expect(ask).not.toHaveBeenCalled();
    expect(store.requireManager('tenant.pos.cash.pay_out', ask)).toEqual({ permission: 'tenant.pos.cash.pay_out' });
  });
});

describe('preferences', () => {
  it('reach the document and the scanner', async () => {
    const root = { attributes: new Map<string, string>(), style: new Map<string, string>() };
    vi.stubGlobal('document', {
      documentElement: {
        setAttribute: (name: string, value: string) => root.attributes.set(name, value),
        style: { setProperty: (name: string, value: string) => root.style.set(name, value) },
      },
    });
    const store = new AppStore();
    const configure = vi.spyOn(store.scanner, 'configure');
    store.applyPreferences(localPreferences({ theme: 'dark', text_size: 115, scanner_min_length: 4, scanner_max_gap_ms: 50, scanner_suffix: 'tab' }));
    expect(root.attributes.get('data-theme')).toBe('dark');
    expect(root.style.get('--text-scale')).toBe('1.15');
    expect(configure).toHaveBeenCalledWith({ minLength: 4, maxGapMs: 50, suffix: 'tab' });
    store.applyPreferences(localPreferences({ text_size: 100 }));
    expect(root.style.get('--text-scale')).toBe('1');
  });
});

describe('session', () => {
  it('signedIn replaces a locked session and shows the waiter\'s ready dishes on a restaurant till', async () => {
    till.answers.take_ready_notices = [{ sale_uuid: 's-1', place: 'Table 4', dishes: ['Pilau', 'Chapati'] }];
    const store = new AppStore();
    store.useSettings(restaurant);
    store.lockedSession = staffSession({ session_uuid: 'old' });
    await store.signedIn(me);
    expect([store.session, store.lockedSession]).toEqual([me, null]);
    expect(store.notices).toEqual([{ id: 1, tone: 'info', text: 'Table 4: Pilau, Chapati ready.' }]);
    expect(till.argsOf('take_ready_notices')).toEqual({ session: me });
    store.useSettings(null);
  });

  it('ready dishes are not asked for on a shop till nor on a kitchen screen', async () => {
    for (const settings of [screenSettings(), kitchenTill]) {
      const store = new AppStore();
      store.useSettings(settings);
      await store.signedIn(me);
    }
    expect(till.commands()).toEqual([]);
  });

  it('ready dishes that cannot be read show nothing', async () => {
    const store = new AppStore();
    store.useSettings(restaurant);
    await store.signedIn(me);
    expect(till.commands()).toEqual(['take_ready_notices']);
    expect(store.notices).toEqual([]);
  });

  it('lock puts the session aside; with nobody signed in it does nothing', () => {
    const store = new AppStore();
    store.lockedSession = staffSession({ session_uuid: 'old' });
    store.lock();
    expect(store.lockedSession?.session_uuid).toBe('old');
    store.session = me;
    store.lock();
    expect([store.session, store.lockedSession]).toEqual([null, me]);
  });

  it('signOut changes the screen before the core answers and ignores its failure', async () => {
    till.refusals = { sign_out: 'database_busy' };
    const store = new AppStore();
    store.session = me;
    store.lockedSession = staffSession({ session_uuid: 'old' });
    store.nameSignIn = true;
    const done = store.signOut();
    expect([store.session, store.lockedSession, store.nameSignIn]).toEqual([null, null, false]);
    await done;
    expect(till.argsOf('sign_out')).toEqual({ session: me });
  });

  it('signOut without a session resets the flags and calls nothing', async () => {
    const store = new AppStore();
    store.nameSignIn = true;
    await store.signOut();
    expect(store.nameSignIn).toBe(false);
    expect(till.commands()).toEqual([]);
  });
});

describe('signing the till out', () => {
  const switching = { server: 'https://other.example/api/v1', from: 'Mama Oliech' };

  it('a failure goes back to the caller and leaves no switching record', async () => {
    till.refusals = { sign_out_of_till: 'unsynced_records' };
    const store = new AppStore();
    store.session = me;
    const failure = await store.signOutOfTill(me, null, null, switching).catch((caught: unknown) => caught);
    expect(failure).toBeInstanceOf(CommandFailure);
    expect((failure as CommandFailure).code).toBe('unsynced_records');
    expect(store.switchingBusiness).toBeNull();
    expect(storage.items.has(SWITCHING_KEY)).toBe(false);
    expect(store.session).toBe(me);
  });

  it('shows the disk screen when the sign-out could not open the data again', async () => {
    till.ready();
    till.refusals = { sign_out_of_till: 'database_error', state: 'io' };
    const store = new AppStore();
    store.session = me;
    const failure = await store.signOutOfTill(me, null, null, switching).catch((caught: unknown) => caught);
    expect((failure as CommandFailure).code).toBe('database_error');
    expect(store.openFailure?.code).toBe('io');
    expect(store.screen).toBe('disk_problem');
  });

  it('forgets the business, keeps the switching record and reloads to setup', async () => {
    till.ready();
    till.answers.sign_out_of_till = null;
    till.answers.state = deviceStatus({ enrolled: false, device: null });
    const store = new AppStore();
    Object.assign(store, {
      session: me,
      lockedSession: me,
      shift: openShift('staff-1'),
      preferences: localPreferences(),
      setupStep: 'done',
      printerProblem: 'Last print failed',
      scaleProblem: 'Scale not answering',
      diskFull: true,
      tokenRejected: true,
      backupFailed: true,
      closedShift: { report: {}, closedOtherCashier: false, closedDuringSwitch: true },
      tabsChanged: 3,
      quickSignIn: true,
    });
    store.useSettings(screenSettings({ capabilities: ['service_items'] }));
    itemImageStore.paths.set('item-1', '/img/a.jpg');
    await store.signOutOfTill(me, null, 'DELETE 1 RECORD', switching);
    expect(itemImageStore.sourceFor('item-1')).toBeNull();
    expect(till.argsOf('sign_out_of_till')).toEqual({
      session: me,
      approval: null,
      typedConfirmation: 'DELETE 1 RECORD',
    });
    expect(store).toMatchObject({
      session: null,
      lockedSession: null,
      shift: null,
      settings: null,
      preferences: null,
      setupStep: null,
      printerProblem: null,
      scaleProblem: null,
      diskFull: false,
      tokenRejected: false,
      backupFailed: false,
      closedShift: null,
      tabsChanged: 3,
      quickSignIn: true,
      switchingBusiness: switching,
      noun: 'sale',
    });
    expect(wordingNoun).toBe('sale');
    expect(JSON.parse(storage.items.get(SWITCHING_KEY) ?? 'null')).toEqual(switching);
    expect(store.screen).toBe('setup');
  });
});

describe('sync soon', () => {
  it('reads the state again after the sync pass, also when it failed', async () => {
    till.ready();
    till.refusals = { sync_now: 'offline' };
    const store = new AppStore();
    await store.syncSoon();
    expect(till.commands()).toEqual(['sync_now', 'state', 'current_shift']);
  });
});

type Listener = EventListenerOrEventListenerObject;

// A window's listener list; Node's own EventTarget cannot remove capture-phase listeners.
class FakeWindow implements EventTarget {
  private listeners: { type: string; listener: Listener; capture: boolean }[] = [];

  addEventListener(type: string, listener: Listener | null, options?: boolean | AddEventListenerOptions): void {
    if (listener) this.listeners.push({ type, listener, capture: captureOf(options) });
  }

  removeEventListener(type: string, listener: Listener | null, options?: boolean | EventListenerOptions): void {
    const capture = captureOf(options);
    this.listeners = this.listeners.filter(
      (l) => !(l.type === type && l.listener === listener && l.capture === capture),
    );
  }

  dispatchEvent(event: Event): boolean {
    let stopped = false;
    const stop = event.stopImmediatePropagation.bind(event);
    event.stopImmediatePropagation = () => {
      stopped = true;
      stop();
    };
    for (const { type, listener } of [...this.listeners]) {
      if (stopped) break;
      if (type !== event.type) continue;
      if (typeof listener === 'function') listener(event);
      else listener.handleEvent(event);
    }
    return !event.defaultPrevented;
  }
}

function captureOf(options?: boolean | EventListenerOptions): boolean {
  return typeof options === 'boolean' ? options : options?.capture === true;
}

describe('start and stop', () => {
  let target: FakeWindow;
  beforeEach(() => {
    target = new FakeWindow();
    vi.stubGlobal('window', target);
  });

  function key(name: string, mods: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean } = {}): Event {
    const event = new Event('keydown', { cancelable: true });
    return Object.assign(event, { key: name, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods });
  }

  it('loads the till, ticks the clock and reads the state every 30 s while enrolled', async () => {
    till.ready();
    vi.setSystemTime(1766000000000);
    const store = new AppStore();
    await store.start();
    expect(till.commands()).toEqual([
      'state',
      'screen_settings',
      'local_preferences',
      'current_shift',
      'quick_sign_in_on',
      'open_exchange',
      'till_lock',
    ]);
    expect(store.now).toBe(1766000000000);
    await vi.advanceTimersByTimeAsync(15000);
    expect(store.now).toBe(1766000015000);
    expect(till.commands()).toHaveLength(7);
    await vi.advanceTimersByTimeAsync(15000);
    expect(till.commands().slice(7)).toEqual(['state', 'current_shift']);
    store.stop();
  });

  it('does not poll a till that is not enrolled or not yet known', async () => {
    till.refusals = { state: 'database_busy' };
    const store = new AppStore();
    await store.start();
    await vi.advanceTimersByTimeAsync(30000);
    till.refusals = {};
    till.answers.state = deviceStatus({ enrolled: false });
    await store.refresh();
    await vi.advanceTimersByTimeAsync(60000);
    expect(till.commands()).toEqual(['state', 'state']);
    store.stop();
  });

  it('hands till events to the store until stopped', async () => {
    till.ready();
    const store = new AppStore();
    await store.start();
    till.transport.emit('vorlek://till-event', { event: 'disk_full' });
    expect(store.diskFull).toBe(true);
    store.stop();
    till.transport.emit('vorlek://till-event', { event: 'backup_failed' });
    expect(store.backupFailed).toBe(false);
  });

  it('warns when live updates cannot be had and still loads', async () => {
    till.ready();
    till.transport.listen = () => Promise.reject(new Error('refused'));
    const store = new AppStore();
    await store.start();
    expect(store.notices).toEqual([
      { id: 1, tone: 'warning', text: 'Live updates from the till are not working. Restart Vorlek POS.' },
    ]);
    expect(store.tillState).not.toBeNull();
    store.stop();
  });

  it('ends a finished business switch when it finds the till enrolled, and keeps one still under way', async () => {
    const switching = { server: 'https://other.example', from: 'Old shop' };
    storage.items.set(SWITCHING_KEY, JSON.stringify(switching));
    till.ready();
    till.answers.state = deviceStatus({ enrolled: false });
    const waiting = new AppStore();
    expect(waiting.switchingBusiness).toEqual(switching);
    await waiting.start();
    waiting.stop();
    expect(waiting.switchingBusiness).toEqual(switching);
    till.answers.state = deviceStatus();
    const arrived = new AppStore();
    await arrived.start();
    arrived.stop();
    expect(arrived.switchingBusiness).toBeNull();
    expect(storage.items.has(SWITCHING_KEY)).toBe(false);
  });

  it('passes a scanner burst to the screen as the core classified it, until stopped', async () => {
    till.ready();
    till.answers.local_preferences = localPreferences({ scanner_min_length: 3 });
    till.answers.classify_input = { kind: 'scan', code: '6161' };
    const store = new AppStore();
    await store.start();
    const scanned: string[] = [];
    store.scans.push((code) => scanned.push(code));
    const burst = () => ['6', '1', '6', '1', 'Enter'].forEach((name) => target.dispatchEvent(key(name)));
    burst();
    await settle();
    expect(scanned).toEqual(['6161']);
    store.stop();
    burst();
    await settle();
    expect(scanned).toEqual(['6161']);
  });

  it('a key handler taken first sees the keys before the scanner and, by stopping them, keeps them from it', async () => {
    till.ready();
    till.answers.local_preferences = localPreferences({ scanner_min_length: 3 });
    till.answers.classify_input = { kind: 'scan', code: '6161' };
    const store = new AppStore();
    await store.start();
    const scanned: string[] = [];
    const seen: string[] = [];
    store.scans.push((code) => scanned.push(code));
    const release = store.takeKeysFirst((event) => {
      seen.push(event.key);
      if (event.key === 'Enter') event.stopImmediatePropagation();
    });
    const burst = () => ['6', '1', '6', '1', 'Enter'].forEach((name) => target.dispatchEvent(key(name)));
    burst();
    await settle();
    expect(seen).toEqual(['6', '1', '6', '1', 'Enter']);
    expect(scanned).toEqual([]);
    release();
    burst();
    await settle();
    expect(seen).toHaveLength(5);
    expect(scanned).toEqual(['6161']);
    store.stop();
  });

  it('stop removes the timers', async () => {
    till.ready();
    const store = new AppStore();
    await store.start();
    store.stop();
    const before = store.now;
    await vi.advanceTimersByTimeAsync(60000);
    expect(store.now).toBe(before);
    expect(till.commands()).toHaveLength(7);
  });

  it('the reload guard keeps F5 and Ctrl or Command with R from reloading, and every context menu from opening', () => {
    const remove = guardReloadKeys(target);
    const reached: string[] = [];
    target.addEventListener('keydown', (event) => reached.push((event as KeyboardEvent).key), true);
    const cases: { event: Event; blocked: boolean }[] = [
      { event: key('F5'), blocked: true },
      { event: key('r', { ctrlKey: true }), blocked: true },
      { event: key('R', { ctrlKey: true, shiftKey: true }), blocked: true },
      { event: key('r', { metaKey: true }), blocked: true },
      { event: key('r'), blocked: false },
      { event: key('F6'), blocked: false },
      { event: new Event('contextmenu', { cancelable: true }), blocked: true },
    ];
    for (const { event } of cases) target.dispatchEvent(event);
    expect(cases.map((c) => c.event.defaultPrevented)).toEqual(cases.map((c) => c.blocked));
    // The screens still act on them (F5 suspends the sale).
    expect(reached).toEqual(['F5', 'r', 'R', 'r', 'r', 'F6']);
    remove();
    const later = key('F5');
    target.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  it('a tap drops a selection that shows nowhere and keeps one that shows', () => {
    const selection = { rangeCount: 0, removeAllRanges: vi.fn() };
    const remove = dropHiddenSelection(Object.assign(target, { getSelection: () => selection }) as unknown as Window);
    const tap = () => target.dispatchEvent(new Event('pointerdown'));
    tap();
    expect(selection.removeAllRanges).toHaveBeenCalledTimes(1);
    selection.rangeCount = 1;
    tap();
    expect(selection.removeAllRanges).toHaveBeenCalledTimes(1);
    selection.rangeCount = 0;
    remove();
    tap();
    expect(selection.removeAllRanges).toHaveBeenCalledTimes(1);
  });
});
