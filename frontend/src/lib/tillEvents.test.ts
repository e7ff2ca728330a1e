import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppStore, type NoticeTone } from './appStore.svelte';
import { deviceStatus, FakeTill, localPreferences, openShift, screenSettings, staffSession } from './appStore.fixture';
import type { TillEvent } from './bridge';

let till: FakeTill;

beforeEach(() => {
  vi.useFakeTimers();
  till = new FakeTill().ready();
  till.answers.take_ready_notices = [{ sale_uuid: 's-1', place: 'Table 4', dishes: ['Pilau', 'Chapati'] }];
});

afterEach(() => {
  till.close();
  vi.useRealTimers();
});

const me = staffSession();
const other = staffSession({ session_uuid: 'sess-2', staff_uuid: 'staff-2', staff_name: 'Otieno' });
const restaurant = screenSettings({ capabilities: ['tables'] });

const marksMessage = "the till's user till may not use /data/dev-1/counters.slot1 (it belongs to root)";
const marksDetail = { error: 'access_denied', path: '/data/dev-1/counters.slot1', user: 'till', owner: 'root' };
const marksNotSaved: TillEvent = {
  event: 'counter_marks_not_saved',
  code: 'access_denied',
  message: marksMessage,
  detail: marksDetail,
};

// Every field an event may touch, as plain values.
function fieldsOf(store: AppStore) {
  return {
    tillState: store.tillState,
    settings: store.settings,
    preferences: store.preferences,
    session: store.session,
    lockedSession: store.lockedSession,
    shift: store.shift,
    setupStep: store.setupStep,
    printerProblem: store.printerProblem,
    diskFull: store.diskFull,
    diskFailure: store.diskFailure && {
      code: store.diskFailure.code,
      message: store.diskFailure.message,
      detail: store.diskFailure.detail,
    },
    marksNotSaved: store.marksNotSaved,
    tokenRejected: store.tokenRejected,
    backupFailed: store.backupFailed,
    wipeFinished: store.wipeFinished,
    catalogueChanged: store.catalogueChanged,
    imagesChanged: store.imagesChanged,
    syncing: store.syncing,
    scaleProblem: store.scaleProblem,
    closedShift: store.closedShift,
    exchange: store.exchange,
    quickSignIn: store.quickSignIn,
    nameSignIn: store.nameSignIn,
    tabsChanged: store.tabsChanged,
    reservationsChanged: store.reservationsChanged,
    billConflict: store.billConflict,
    orphanedLines: store.orphanedLines,
    notices: store.notices,
  };
}

type Fields = ReturnType<typeof fieldsOf>;

interface Case {
  name: string;
  event: TillEvent;
  // Starting fields on top of a set-up restaurant till with a waiter signed in on the open shift.
  given?: Partial<Fields>;
  // The fields the event changes at once.
  changes?: Partial<Fields>;
  // The notices once the event's reloads have settled.
  notices?: [NoticeTone, string][];
  // The commands the event starts.
  commands?: string[];
}

const cases: Case[] = [
  { name: 'sync_started turns syncing on', event: { event: 'sync_started' }, changes: { syncing: true } },
  {
    name: 'sync_finished turns syncing off and reads the state',
    event: { event: 'sync_finished' },
    given: { syncing: true },
    changes: { syncing: false },
    commands: ['state', 'current_shift'],
  },
  {
    name: 'sync_failed turns syncing off and reads the state',
    event: { event: 'sync_failed' },
    given: { syncing: true },
    changes: { syncing: false },
    commands: ['state', 'current_shift'],
  },
  {
    name: 'catalogue_changed raises its counter and reloads settings and quick sign-in',
    event: { event: 'catalogue_changed' },
    changes: { catalogueChanged: 1 },
    commands: ['screen_settings', 'quick_sign_in_on'],
  },
  { name: 'images_changed raises its counter', event: { event: 'images_changed' }, changes: { imagesChanged: 1 } },
  { name: 'tabs_changed raises its counter', event: { event: 'tabs_changed' }, changes: { tabsChanged: 1 } },
  {
    name: 'kitchen_ticket_not_printed',
    event: { event: 'kitchen_ticket_not_printed', station_name: 'Grill', place: 'Table 4' },
    changes: { tabsChanged: 1 },
    notices: [['error', 'Kitchen ticket not printed at Grill for Table 4.']],
  },
  {
    name: 'dishes_ready for the signed-in waiter shows the ready dishes',
    event: { event: 'dishes_ready', waiter_staff_uuid: 'staff-1' },
    changes: { tabsChanged: 1 },
    notices: [['info', 'Table 4: Pilau, Chapati ready.']],
    commands: ['take_ready_notices'],
  },
  {
    name: 'dishes_ready for another waiter shows nothing',
    event: { event: 'dishes_ready', waiter_staff_uuid: 'staff-2' },
    changes: { tabsChanged: 1 },
  },
  {
    name: 'dishes_ready with nobody signed in shows nothing',
    event: { event: 'dishes_ready', waiter_staff_uuid: 'staff-1' },
    given: { session: null },
    changes: { tabsChanged: 1 },
  },
  {
    name: 'kitchen_screen_missed with the ticket printed instead',
    event: { event: 'kitchen_screen_missed', printed_instead: true, station_name: 'Grill', place: 'Table 4' },
    changes: { tabsChanged: 1 },
    notices: [['warning', 'Grill screen not reachable. Table 4 ticket printed instead.']],
  },
  {
    name: 'kitchen_screen_missed without a printed ticket',
    event: { event: 'kitchen_screen_missed', printed_instead: false, station_name: 'Grill', place: 'Table 4' },
    changes: { tabsChanged: 1 },
    notices: [['warning', 'Grill screen not reachable. Table 4 ticket not on the screen yet.']],
  },
  {
    name: 'kitchen_screen_gave_up',
    event: { event: 'kitchen_screen_gave_up', place: 'Table 4', station_name: 'Grill' },
    changes: { tabsChanged: 1 },
    notices: [['error', 'Table 4 ticket not on the Grill screen.']],
  },
  {
    name: 'mutation_rejected of a paid bill already settled',
    event: { event: 'mutation_rejected', kind: 'tab.paid', error_code: 'tab_already_settled' },
    notices: [
      ['error', 'Paid on the till after it was settled on Vorlek. The money stays on this shift; tell a manager.'],
    ],
  },
  {
    name: 'mutation_rejected of a paid bill the Deposit no longer covers',
    event: { event: 'mutation_rejected', kind: 'tab.paid', error_code: 'validation_failed' },
    notices: [
      [
        'error',
        'Vorlek needs a payment for a bill closed with the Deposit, because the Deposit no longer covers it. ' +
          'Tell a manager.',
      ],
    ],
  },
  {
    name: 'mutation_rejected of a paid bill with another code is silent',
    event: { event: 'mutation_rejected', kind: 'tab.paid', error_code: 'conflict' },
  },
  {
    name: 'mutation_rejected of another kind is silent',
    event: { event: 'mutation_rejected', kind: 'sale.recorded', error_code: 'tab_already_settled' },
  },
  {
    name: 'reservations_changed raises its counter',
    event: { event: 'reservations_changed' },
    changes: { reservationsChanged: 1 },
  },
  {
    name: 'reservation_refused',
    event: {
      event: 'reservation_refused',
      kind: 'reservation.walk_in',
      error_code: 'some_new_code',
      guest_name: 'Achieng',
      place: 'Table 2',
    },
    changes: { reservationsChanged: 1, tabsChanged: 1 },
    notices: [['error', 'The walk-in for Achieng was not kept: Vorlek refused it.']],
  },
  {
    name: 'birthday_treat_refused',
    event: { event: 'birthday_treat_refused', error_code: 'birthday_grant_used', place: 'Table 2' },
    changes: { reservationsChanged: 1, tabsChanged: 1 },
    notices: [['warning', 'Table 2: the birthday treat was already used, so it is not taken off.']],
  },
  {
    name: 'tab_closed_elsewhere',
    event: { event: 'tab_closed_elsewhere', place: 'Table 7', reason: 'voided' },
    changes: { tabsChanged: 1 },
    notices: [['warning', 'Table 7 was voided on another device.']],
  },
  {
    name: 'tab_conflict keeps the conflict for the restaurant screens',
    event: { event: 'tab_conflict', sale_uuid: 'sale-9', place: 'Table 7', kind: 'paid_twice' },
    changes: { tabsChanged: 1, billConflict: { saleUuid: 'sale-9', place: 'Table 7', kind: 'paid_twice' } },
  },
  {
    name: 'lines_orphaned keeps the dishes left without a bill',
    event: { event: 'lines_orphaned', sale_uuid: 'sale-9', place: 'Table 7', line_uuids: ['l-1', 'l-2'] },
    changes: { tabsChanged: 1, orphanedLines: { saleUuid: 'sale-9', place: 'Table 7', lineUuids: ['l-1', 'l-2'] } },
  },
  {
    name: 'bill_notice with a known warning',
    event: { event: 'bill_notice', place: 'Table 7', warning: 'table_shared' },
    changes: { tabsChanged: 1 },
    notices: [['warning', 'Table 7 has another open bill.']],
  },
  {
    name: 'bill_notice with a warning that has no text is silent',
    event: { event: 'bill_notice', place: 'Table 7', warning: 'something_new' },
    changes: { tabsChanged: 1 },
  },
  {
    name: 'server_warned of a stale price names the sale',
    event: { event: 'server_warned', warnings: ['rounding', 'stale_price'] },
    notices: [['warning', 'A sale was charged at an old price.']],
  },
  {
    name: 'server_warned of a stale price names the visit of a service business',
    event: { event: 'server_warned', warnings: ['stale_price'] },
    given: { settings: screenSettings({ capabilities: ['service_items'] }) },
    notices: [['warning', 'A visit was charged at an old price.']],
  },
  {
    name: 'server_warned without a stale price is silent',
    event: { event: 'server_warned', warnings: ['rounding'] },
  },
  {
    name: 'scale_stamp_due shows the date as sent',
    event: { event: 'scale_stamp_due', expires_on: '2027-01-31' },
    notices: [['warning', 'Weights and Measures stamp expires on 2027-01-31. Book the stamp.']],
  },
  {
    name: 'scale_stamp_expired shows the date as sent',
    event: { event: 'scale_stamp_expired', expired_on: '2026-12-01' },
    notices: [['warning', 'Weights and Measures stamp expired on 2026-12-01. Book the stamp.']],
  },
  {
    name: 'scale_not_connected',
    event: { event: 'scale_not_connected' },
    changes: { scaleProblem: 'Scale not answering' },
  },
  ...['device_revoked', 'update_available', 'resync_started', 'wipe_requested', 'clock_wrong'].map(
    (kind): Case => ({ name: `${kind} reads the state`, event: { event: kind }, commands: ['state', 'current_shift'] }),
  ),
  { name: 'token_rejected', event: { event: 'token_rejected' }, changes: { tokenRejected: true } },
  {
    name: 'wipe_completed forgets the business and reloads',
    event: { event: 'wipe_completed', unsynced_entries_lost: 3 },
    given: { printerProblem: 'Last print failed', diskFull: true, tabsChanged: 2 },
    changes: {
      wipeFinished: 3,
      settings: null,
      preferences: null,
      session: null,
      shift: null,
      printerProblem: null,
      diskFull: false,
    },
    commands: ['state', 'screen_settings', 'local_preferences', 'current_shift', 'quick_sign_in_on', 'open_exchange', 'till_lock'],
  },
  {
    name: 'wipe_completed with nothing lost still forgets the business',
    event: { event: 'wipe_completed', unsynced_entries_lost: 0 },
    changes: { wipeFinished: 0, settings: null, preferences: null, session: null, shift: null },
    commands: ['state', 'screen_settings', 'local_preferences', 'current_shift', 'quick_sign_in_on', 'open_exchange', 'till_lock'],
  },
  {
    name: 'print_job_failed',
    event: { event: 'print_job_failed' },
    given: { printerProblem: 'Last print failed' },
    changes: { printerProblem: 'Last print failed' },
  },
  {
    name: 'printer_offline replaces a failed print',
    event: { event: 'printer_offline' },
    given: { printerProblem: 'Last print failed' },
    changes: { printerProblem: 'Printer not answering' },
  },
  {
    name: 'database_damaged reloads everything',
    event: { event: 'database_damaged' },
    commands: ['state', 'screen_settings', 'local_preferences', 'current_shift', 'quick_sign_in_on', 'open_exchange', 'till_lock'],
  },
  { name: 'backup_failed', event: { event: 'backup_failed' }, changes: { backupFailed: true } },
  { name: 'disk_full', event: { event: 'disk_full' }, changes: { diskFull: true } },
  {
    name: 'counter_marks_not_saved shows the file the till could not write as a failure met while it runs',
    event: marksNotSaved,
    changes: {
      diskFailure: { code: 'access_denied', message: marksMessage, detail: marksDetail },
      marksNotSaved: true,
    },
  },
  {
    name: 'counter_marks_not_saved leaves a failure already on show',
    event: marksNotSaved,
    given: { diskFailure: { code: 'io', message: 'file system: /data/till.db: Input/output error', detail: {} } },
  },
  {
    name: 'session_ended for an idle current session locks the till',
    event: { event: 'session_ended', session_uuid: 'sess-1', reason: 'inactive' },
    changes: { session: null, lockedSession: me },
    commands: ['lock_till'],
  },
  {
    name: 'session_ended for a switched-off person drops the locked session too',
    event: { event: 'session_ended', session_uuid: 'sess-1', reason: 'staff_inactive' },
    given: { lockedSession: other },
    changes: { session: null, lockedSession: null },
    notices: [['warning', 'Your account was switched off.']],
  },
  {
    name: 'session_ended for another session is ignored',
    event: { event: 'session_ended', session_uuid: 'sess-2', reason: 'staff_inactive' },
    given: { lockedSession: other },
  },
  {
    name: 'session_ended with nobody signed in is ignored',
    event: { event: 'session_ended', session_uuid: 'sess-1', reason: 'inactive' },
    given: { session: null },
  },
  { name: 'mutation_held changes nothing', event: { event: 'mutation_held', mutation_uuid: 'm-1' } },
  { name: 'bootstrap_progress changes nothing', event: { event: 'bootstrap_progress', entity: 'items' } },
  { name: 'an unknown kind changes nothing', event: { event: 'weather_changed', place: 'Table 1' } },
];

describe('till events', () => {
  it.each(cases)('$name', async ({ event, given = {}, changes = {}, notices = [], commands = [] }) => {
    const store = new AppStore();
    store.useSettings(restaurant);
    Object.assign(store, {
      tillState: deviceStatus(),
      preferences: localPreferences(),
      session: me,
      shift: openShift('staff-1'),
      ...given,
    });
    if (given.settings) store.useSettings(given.settings);
    const before = fieldsOf(store);

    store.handleEvent(event);
    expect(fieldsOf(store)).toEqual({ ...before, ...changes, notices: fieldsOf(store).notices });

    await vi.advanceTimersByTimeAsync(0);
    expect(store.notices.map((n): [NoticeTone, string] => [n.tone, n.text])).toEqual(notices);
    expect(till.commands()).toEqual(commands);
    store.useSettings(null);
  });

  it('catalogue_changed takes the new settings and quick sign-in, and keeps them when the reloads fail', async () => {
    const store = new AppStore();
    store.useSettings(restaurant);
    till.answers.screen_settings = screenSettings({ capabilities: ['service_items'] });
    till.answers.quick_sign_in_on = true;
    store.handleEvent({ event: 'catalogue_changed' });
    await vi.advanceTimersByTimeAsync(0);
    expect([store.noun, store.quickSignIn]).toEqual(['visit', true]);

    till.refusals = { screen_settings: 'database_busy', quick_sign_in_on: 'database_busy' };
    store.handleEvent({ event: 'catalogue_changed' });
    await vi.advanceTimersByTimeAsync(0);
    expect([store.noun, store.quickSignIn, store.catalogueChanged, store.notices]).toEqual(['visit', true, 2, []]);
    store.useSettings(null);
  });
});
