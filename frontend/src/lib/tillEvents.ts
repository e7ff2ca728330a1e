// What each till event does to the app store. The store is the one listener; screens watch its fields.
import type { AppStore, ScreenSettings } from './appStore.svelte';
import { tillCommands, toCommandFailure, type TillEvent } from './bridge';
import { billNoticeText, birthdayTreatRefusalText, bookingRefusalText, closedElsewhereText } from './errorTexts';

// Event fields are shown as they come; a missing one reads as empty text.
function text(event: TillEvent, field: string): string {
  const value = event[field];
  return value == null ? '' : String(value);
}

function optionalText(event: TillEvent, field: string): string | null {
  const value = event[field];
  return value == null ? null : String(value);
}

function texts(event: TillEvent, field: string): string[] {
  const value = event[field];
  return Array.isArray(value) ? value.map(String) : [];
}

// Paid bills the back office refused; other refusals are the sync panel's business.
const TAB_PAID_REFUSALS: Readonly<Record<string, string>> = {
  tab_already_settled:
    'Paid on the till after it was settled on Vorlek. The money stays on this shift; tell a manager.',
  validation_failed:
    'Vorlek needs a payment for a bill closed with the Deposit, because the Deposit no longer covers it. ' +
    'Tell a manager.',
};

export function handleTillEvent(store: AppStore, event: TillEvent): void {
  switch (event.event) {
    case 'sync_started':
      store.syncing = true;
      return;
    case 'sync_finished':
    case 'sync_failed':
      store.syncing = false;
      void store.refreshState();
      return;
    case 'catalogue_changed':
      store.catalogueChanged += 1;
      void reloadSettings(store);
      return;
    case 'images_changed':
      store.imagesChanged += 1;
      return;
    case 'tabs_changed':
      store.tabsChanged += 1;
      return;
    case 'kitchen_ticket_not_printed':
      store.tabsChanged += 1;
      store.notify(
        `Kitchen ticket not printed at ${text(event, 'station_name')} for ${text(event, 'place')}.`,
        'error',
      );
      return;
    case 'dishes_ready':
      store.tabsChanged += 1;
      if (store.session && store.session.staff_uuid === event.waiter_staff_uuid) void store.showReadyNotices();
      return;
    case 'kitchen_screen_missed': {
      store.tabsChanged += 1;
      const station = text(event, 'station_name');
      const place = text(event, 'place');
      store.notify(
        event.printed_instead === true
          ? `${station} screen not reachable. ${place} ticket printed instead.`
          : `${station} screen not reachable. ${place} ticket not on the screen yet.`,
        'warning',
      );
      return;
    }
    case 'kitchen_screen_gave_up':
      store.tabsChanged += 1;
      store.notify(`${text(event, 'place')} ticket not on the ${text(event, 'station_name')} screen.`, 'error');
      return;
    case 'mutation_rejected': {
      const code = text(event, 'error_code');
      if (event.kind === 'tab.paid' && Object.hasOwn(TAB_PAID_REFUSALS, code)) {
        store.notify(TAB_PAID_REFUSALS[code], 'error');
      }
      return;
    }
    case 'reservations_changed':
      store.reservationsChanged += 1;
      return;
    case 'reservation_refused':
      store.reservationsChanged += 1;
      store.tabsChanged += 1;
      store.notify(
        bookingRefusalText(
          text(event, 'kind'),
          optionalText(event, 'error_code'),
          optionalText(event, 'guest_name'),
          optionalText(event, 'place'),
        ),
        'error',
      );
      return;
    case 'birthday_treat_refused':
      store.reservationsChanged += 1;
      store.tabsChanged += 1;
      store.notify(
        birthdayTreatRefusalText(optionalText(event, 'error_code'), optionalText(event, 'place')),
        'warning',
      );
      return;
    case 'tab_closed_elsewhere':
      store.tabsChanged += 1;
      store.notify(closedElsewhereText(text(event, 'place'), text(event, 'reason')), 'warning');
      return;
    case 'tab_conflict':
      store.tabsChanged += 1;
      store.billConflict = {
        saleUuid: text(event, 'sale_uuid'),
        place: text(event, 'place'),
        kind: text(event, 'kind'),
      };
      return;
    case 'lines_orphaned':
      store.tabsChanged += 1;
      store.orphanedLines = {
        saleUuid: text(event, 'sale_uuid'),
        place: text(event, 'place'),
        lineUuids: texts(event, 'line_uuids'),
      };
      return;
    case 'bill_notice': {
      store.tabsChanged += 1;
      const notice = billNoticeText(text(event, 'place'), text(event, 'warning'));
      if (notice !== null) store.notify(notice, 'warning');
      return;
    }
    case 'server_warned':
      if (texts(event, 'warnings').includes('stale_price')) {
        store.notify(`A ${store.noun} was charged at an old price.`, 'warning');
      }
      return;
    case 'scale_stamp_due':
      store.notify(`Weights and Measures stamp expires on ${text(event, 'expires_on')}. Book the stamp.`, 'warning');
      return;
    case 'scale_stamp_expired':
      store.notify(`Weights and Measures stamp expired on ${text(event, 'expired_on')}. Book the stamp.`, 'warning');
      return;
    case 'scale_not_connected':
      store.scaleProblem = 'Scale not answering';
      return;
    // The frame's banners follow the device status.
    case 'device_revoked':
    case 'update_available':
    case 'resync_started':
    case 'wipe_requested':
    case 'clock_wrong':
      void store.refreshState();
      return;
    case 'token_rejected':
      store.tokenRejected = true;
      return;
    case 'wipe_completed': {
      const lost = event.unsynced_entries_lost;
      store.wipeFinished = typeof lost === 'number' ? lost : 0;
      store.forgetTill();
      void store.refresh();
      return;
    }
    case 'print_job_failed':
      store.printerProblem = 'Last print failed';
      return;
    case 'printer_offline':
      store.printerProblem = 'Printer not answering';
      return;
    case 'database_damaged':
      void store.refresh();
      return;
    case 'backup_failed':
      store.backupFailed = true;
      return;
    case 'disk_full':
      store.diskFull = true;
      return;
    case 'counter_marks_not_saved':
      store.countersNotSaved(toCommandFailure({ code: event.code, message: event.message, detail: event.detail }));
      return;
    case 'session_ended':
      endSession(store, event);
      return;
    default:
      return;
  }
}

// New catalogue data may carry new settings; either reload failing leaves the old values.
async function reloadSettings(store: AppStore): Promise<void> {
  await Promise.all([
    tillCommands.screenSettings<ScreenSettings>().then(
      (settings) => store.useSettings(settings),
      () => undefined,
    ),
    tillCommands.quickSignInOn().then(
      (on) => {
        store.quickSignIn = on === true;
      },
      () => undefined,
    ),
  ]);
}

// Only the current session's end counts; an older one or another till's person is none of this page's business.
function endSession(store: AppStore, event: TillEvent): void {
  if (!store.session || store.session.session_uuid !== event.session_uuid) return;
  if (event.reason === 'staff_inactive') {
    store.session = null;
    store.lockedSession = null;
    store.notify('Your account was switched off.', 'warning');
  } else {
    store.lock();
  }
}
