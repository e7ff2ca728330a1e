// The till frontend's one central state: what the till core says about itself, who is signed in, the notices,
// the flags and counters raised by till events, the clock and the scanner. Screens read it and never keep copies.
import {
  onCommandFailure,
  onTillEvent,
  tillCommands,
  toCommandFailure,
  type Approval,
  type CommandFailure,
  type DeviceStatus,
  type RestoreInPlace,
  type Session,
  type TillEvent,
} from './bridge';
import { capitalise, nounFor, setWordingNoun, type Noun } from './format';
import { handingOver } from './handOver';
import { itemImageStore } from './itemImages.svelte';
import { isReplayedKey, keepKeysAfterTaps } from './keysAfterTap';
import { ScanRouter, ScannerDetector, type ClassifiedInput, type ScannerSettings } from './scanner';
import { recallSwitch, rememberSwitch, type SwitchingRecord } from './switching';
import { handleTillEvent } from './tillEvents';

// The store's companions, for screens that import everything from here.
export { itemImageStore } from './itemImages.svelte';
export * from './switching';

/** The answer of "screen_settings"; kept whole, the fields the store reads are named. */
/** The answer of "till_lock". */
interface TillLock {
  staff_uuid: string;
  staff_name: string;
  locked_at: number;
}

export interface ScreenSettings {
  business_name: string;
  capabilities: string[];
  payment_methods?: string[] | null;
  kitchen_screen_stations?: unknown[] | null;
  kitchen_screen_blocked?: string | null;
  inactivity_minutes?: number | null;
  [field: string]: unknown;
}

/** The answer of "local_preferences" (and of a save of them). */
export interface LocalPreferences {
  theme: string;
  text_size: number;
  scanner_suffix: 'enter' | 'tab';
  scanner_max_gap_ms: number;
  scanner_min_length: number;
  inactivity_minutes: number | null;
  full_screen: boolean;
  update_channel: string;
  setup_completed: boolean;
  [field: string]: unknown;
}

/** The open shift as "current_shift" answers it. */
export interface ShiftSummary {
  shift_uuid: string;
  staff_uuid: string;
  [field: string]: unknown;
}

export type NoticeTone = 'info' | 'warning' | 'error';

export interface Notice {
  id: number;
  tone: NoticeTone;
  text: string;
}

export interface ClosedShift {
  report: unknown;
  closedOtherCashier: boolean;
  closedDuringSwitch: boolean;
}

export interface BillConflict {
  saleUuid: string;
  place: string;
  kind: string;
}

export interface OrphanedLines {
  saleUuid: string;
  place: string;
  lineUuids: string[];
}

export type Screen =
  | 'loading'
  | 'damaged'
  | 'data_locked'
  | 'disk_problem'
  | 'access_denied'
  | 'data_in_use'
  | 'data_unopened'
  | 'save_uncertain'
  | 'restored'
  | 'setup'
  | 'sign_in'
  | 'kitchen'
  | 'open_shift'
  | 'sale';

/** The screens shown instead of all others while the till cannot use its data, and the one that says what a
 *  restore that failed left in place before the till goes on. */
export type BlockingScreen = Extract<
  Screen,
  'damaged' | 'data_locked' | 'disk_problem' | 'access_denied' | 'data_in_use' | 'data_unopened' | 'save_uncertain' | 'restored'
>;

const BLOCKING_SCREENS: ReadonlySet<Screen> = new Set<BlockingScreen>([
  'damaged',
  'data_locked',
  'disk_problem',
  'access_denied',
  'data_in_use',
  'data_unopened',
  'save_uncertain',
  'restored',
]);

export function isBlockingScreen(screen: Screen): screen is BlockingScreen {
  return BLOCKING_SCREENS.has(screen);
}

interface ReadyNotice {
  sale_uuid: string;
  place: string;
  dishes: string[];
}

const NOTICE_MS = 5000;
const ERROR_NOTICE_MS = 9000;
const CLOCK_MS = 15000;
const STATE_MS = 30000;

const STATE_UNREADABLE = 'The till could not read its state. Restart Vorlek POS.';
const EVENTS_UNAVAILABLE = 'Live updates from the till are not working. Restart Vorlek POS.';

// A full or failing disk: the data is not damaged, and no restore is offered.
const DISK_FAILURE_CODES = new Set(['disk_full', 'io']);
// Files of the till its user may not use: not the disk's fault.
const ACCESS_DENIED = 'access_denied';
// A save whose outcome the till cannot know, and every save refused after it until the till starts again.
const UNCERTAIN_SAVE_CODES = new Set(['may_have_been_kept', 'restart_required']);
// Data that opens only with what support can mend: the locked screen.
const LOCKED_CODES = new Set(['must_set_up_again', 'app_too_old', 'removable_media']);
// Failures of the command road itself: "state" was not asked, so they say nothing about the data.
const NOT_ASKED_CODES = new Set(['unknown', 'task_failed']);
// Commands whose disk failures the running till's disk screen does not take: the state's failure is the open
// failure, and a diagnostics bundle's file failures are about the folder the user chose.
const NOT_THE_RUNNING_DISK = new Set(['state', 'diagnostics_bundle']);

/** The screen of a till that cannot use its data, by the failure's code. None offers a restore but the
 *  damaged one: every other store is sound. */
function openFailureScreen(code: string): Screen {
  if (code === 'database_damaged') return 'damaged';
  if (UNCERTAIN_SAVE_CODES.has(code)) return 'save_uncertain';
  if (DISK_FAILURE_CODES.has(code)) return 'disk_problem';
  if (code === ACCESS_DENIED) return 'access_denied';
  if (code === 'database_busy') return 'data_in_use';
  if (LOCKED_CODES.has(code) || code.startsWith('secret')) return 'data_locked';
  return 'data_unopened';
}

/** "state" reads only the till's own data: a failure of it, other than a till not set up or a call that never
 *  reached the core, is the start's failure or one kept after the data could not be opened again. */
function isOpenFailure(code: string): boolean {
  return code !== 'not_enrolled' && !NOT_ASKED_CODES.has(code);
}

/** A failure of a load after "state" that names why the data cannot be used. */
function namesOpenFailure(code: string): boolean {
  return isOpenFailure(code) && openFailureScreen(code) !== 'data_unopened';
}

/** The "restore" field of a failed restore's detail; null when the failure has none (a refusal of the command
 *  layer, a task that broke off). */
export function restoreInPlace(failure: CommandFailure | null): RestoreInPlace | null {
  const restore = failure?.detail.restore;
  if (typeof restore !== 'object' || restore === null) return null;
  const kind = (restore as { store_in_place?: unknown }).store_in_place;
  return kind === 'live' || kind === 'backup' || kind === 'none' ? (restore as RestoreInPlace) : null;
}

function isUsable(state: DeviceStatus | null): boolean {
  return state !== null && state.enrolled && state.database === 'healthy';
}

/** F5, Ctrl+R and Command+R do not reload the page, and no context menu opens. Answers the remover. The keys
 *  still reach the screens: F5 suspends the sale. */
export function guardReloadKeys(target: EventTarget): () => void {
  const onKey = (event: Event) => {
    const press = event as KeyboardEvent;
    const key = typeof press.key === 'string' ? press.key.toLowerCase() : '';
    if (key === 'f5' || (key === 'r' && (press.ctrlKey || press.metaKey))) event.preventDefault();
  };
  const onMenu = (event: Event) => event.preventDefault();
  target.addEventListener('keydown', onKey, true);
  target.addEventListener('contextmenu', onMenu, true);
  return () => {
    target.removeEventListener('keydown', onKey, true);
    target.removeEventListener('contextmenu', onMenu, true);
  };
}

/**
 * Every tap first drops a selection that shows nowhere (a caret left behind where a focused field was taken off
 * the page): the browser would look for a place to show it through the whole page after each change, which
 * on a screen of hundreds of tiles costs milliseconds a frame. A selection that shows is left alone.
 */
export function dropHiddenSelection(target: Window): () => void {
  const onDown = () => {
    const selection = target.getSelection();
    if (selection !== null && selection.rangeCount === 0) selection.removeAllRanges();
  };
  target.addEventListener('pointerdown', onDown, true);
  return () => target.removeEventListener('pointerdown', onDown, true);
}

export class AppStore {
  tillState = $state.raw<DeviceStatus | null>(null);
  openFailure = $state.raw<CommandFailure | null>(null);
  /** A full or failing disk, or a file the till may not use, met by a command while the till runs; cleared by
   *  `retryAfterDiskFailure`. */
  diskFailure = $state.raw<CommandFailure | null>(null);
  /** The disk failure on show is the counter marks' after a save that stands: receipt numbers may repeat after a
   *  restore until the till can write them. */
  marksNotSaved = $state(false);
  /** The first save whose outcome is unknown (or the first refused after one): kept until the till starts again,
   *  the till takes no more saves until then. */
  uncertainSave = $state.raw<CommandFailure | null>(null);
  /** The failure of the last restore, whose detail says which data it left in place; kept until a restore
   *  succeeds or the manager has read what the screens say of it (`restoreNoticeRead`). */
  restoreFailure = $state.raw<CommandFailure | null>(null);
  settings = $state.raw<ScreenSettings | null>(null);
  preferences = $state.raw<LocalPreferences | null>(null);
  session = $state.raw<Session | null>(null);
  lockedSession = $state.raw<Session | null>(null);
  shift = $state.raw<ShiftSummary | null>(null);
  setupStep = $state.raw<string | null>(null);
  printerProblem = $state<string | null>(null);
  diskFull = $state(false);
  tokenRejected = $state(false);
  backupFailed = $state(false);
  wipeFinished = $state<number | null>(null);
  catalogueChanged = $state(0);
  imagesChanged = $state(0);
  notices = $state.raw<Notice[]>([]);
  now = $state(Date.now());
  syncing = $state(false);
  updateReady = $state<string | null>(null);
  scaleProblem = $state<string | null>(null);
  closedShift = $state.raw<ClosedShift | null>(null);
  exchange = $state.raw<unknown>(null);
  switchingBusiness = $state.raw<SwitchingRecord | null>(recallSwitch());
  quickSignIn = $state(false);
  nameSignIn = $state(false);
  tabsChanged = $state(0);
  reservationsChanged = $state(0);
  billConflict = $state.raw<BillConflict | null>(null);
  orphanedLines = $state.raw<OrphanedLines | null>(null);

  readonly scans = new ScanRouter();
  readonly scanner = new ScannerDetector(
    { minLength: 6, maxGapMs: 30, suffix: 'enter' },
    (keystrokes) => tillCommands.classifyInput<ClassifiedInput>(keystrokes),
    this.scans,
  );
  private nextNotice = 1;
  private listeners: (() => void)[] = [];
  private keysFirst: ((event: KeyboardEvent) => void)[] = [];

  readonly noun: Noun = $derived(nounFor(this.settings?.capabilities));
  readonly Noun: string = $derived(capitalise(this.noun));
  readonly isRestaurant: boolean = $derived(this.settings?.capabilities?.includes('tables') ?? false);
  readonly isKitchenTill: boolean = $derived(
    this.isRestaurant && (this.settings?.kitchen_screen_stations?.length ?? 0) > 0,
  );
  readonly isKitchenScreen: boolean = $derived(this.isKitchenTill && !this.settings?.kitchen_screen_blocked);
  readonly kitchenBlocked: string | null = $derived.by(() => {
    if (!this.isKitchenTill) return null;
    switch (this.settings?.kitchen_screen_blocked) {
      case 'open_shift':
        return 'Kitchen screen till. Close the shift on this till first.';
      case 'parked_sales':
        return 'Kitchen screen till. Finish the parked sales on this till first.';
      default:
        return null;
    }
  });
  readonly isManager: boolean = $derived(
    this.can('tenant.pos.devices.manage') || this.can('tenant.pos.shifts.manage'),
  );
  readonly screen: Screen = $derived.by(() => this.chooseScreen());

  private chooseScreen(): Screen {
    if (this.uncertainSave) return 'save_uncertain';
    if (this.openFailure) return openFailureScreen(this.openFailure.code);
    if (this.diskFailure) return this.diskFailure.code === ACCESS_DENIED ? 'access_denied' : 'disk_problem';
    const state = this.tillState;
    if (state === null) return 'loading';
    if (!state.enrolled) return 'setup';
    if (state.database === 'damaged') return 'damaged';
    // The till goes on from the backup a failed restore put in place, once the manager has been told so.
    if (restoreInPlace(this.restoreFailure)?.store_in_place === 'backup') return 'restored';
    if (!state.bootstrapped || this.setupStep !== null || this.preferences?.setup_completed === false) return 'setup';
    if (!this.session) return 'sign_in';
    if (this.isKitchenScreen) return 'kitchen';
    // A restaurant serves on whichever shift is open; a shop's cashier needs a shift of their own.
    if (this.shift && this.isRestaurant) return 'sale';
    if (!this.shift || this.shift.staff_uuid !== this.session.staff_uuid) return 'open_shift';
    return 'sale';
  }

  can(permission: string): boolean {
    return this.session?.permissions.includes(permission) ?? false;
  }

  hasCapability(name: string): boolean {
    return this.settings?.capabilities?.includes(name) ?? false;
  }

  acceptsPayment(method: string): boolean {
    const methods = this.settings?.payment_methods;
    return !methods || methods.length === 0 || methods.includes(method);
  }

  /** "self" when the signed-in person may do it; otherwise whatever the manager's approval gives. */
  requireManager<A = Approval | null>(permission: string, ask: (permission: string) => A): 'self' | A {
    return this.can(permission) ? 'self' : ask(permission);
  }

  notify(text: string, tone: NoticeTone = 'info'): void {
    const id = this.nextNotice++;
    this.notices = [...this.notices, { id, tone, text }];
    setTimeout(() => this.dismiss(id), tone === 'error' ? ERROR_NOTICE_MS : NOTICE_MS);
  }

  dismiss(id: number): void {
    if (this.notices.some((n) => n.id === id)) this.notices = this.notices.filter((n) => n.id !== id);
  }

  useSettings(settings: ScreenSettings | null): void {
    this.settings = settings;
    setWordingNoun(nounFor(settings?.capabilities));
  }

  applyPreferences(preferences: LocalPreferences): void {
    this.preferences = preferences;
    if (typeof document !== 'undefined') {
      const root = document.documentElement;
      root.setAttribute('data-theme', preferences.theme);
      root.style.setProperty('--text-scale', String(preferences.text_size / 100));
    }
    this.scanner.configure(scannerSettingsOf(preferences));
  }

  async refresh(): Promise<void> {
    let state: DeviceStatus;
    try {
      state = await tillCommands.state();
    } catch (caught) {
      const failure = toCommandFailure(caught);
      if (isOpenFailure(failure.code)) this.openFailure = failure;
      else this.notify(STATE_UNREADABLE, 'error');
      return;
    }
    this.tillState = state;
    this.openFailure = null;
    if (!isUsable(state)) return;
    try {
      const [settings, preferences, shift] = await Promise.all([
        tillCommands.screenSettings<ScreenSettings>(),
        tillCommands.localPreferences<LocalPreferences>(),
        tillCommands.currentShift<ShiftSummary | null>(),
      ]);
      this.useSettings(settings);
      this.applyPreferences(preferences);
      this.shift = shift;
    } catch (caught) {
      const failure = toCommandFailure(caught);
      if (namesOpenFailure(failure.code)) this.openFailure = failure;
      else this.notify(STATE_UNREADABLE, 'error');
      return;
    }
    this.quickSignIn = state.bootstrapped
      ? await tillCommands.quickSignInOn().then(
          (on) => on === true,
          () => false,
        )
      : false;
    await this.loadExchange();
    await this.loadLock();
  }

  /** A till whose data could not be opened again (after a restore, a sign-out or a wipe) answers as at start:
   *  its screen takes over. */
  async refreshState(): Promise<void> {
    try {
      const state = await tillCommands.state();
      this.tillState = state;
      this.openFailure = null;
      if (isUsable(state)) this.shift = await tillCommands.currentShift<ShiftSummary | null>();
    } catch (caught) {
      const failure = toCommandFailure(caught);
      if (isOpenFailure(failure.code)) this.openFailure = failure;
      else if (failure.code === 'not_enrolled') this.tillState = null;
    }
  }

  /** A command met a full or failing disk, a file the till may not use or a save it cannot be sure of: its
   *  screen takes over. Of the saves, the first one is kept, unless a later one names the receipt it did not. */
  commandFailed(command: string, failure: CommandFailure): void {
    if (UNCERTAIN_SAVE_CODES.has(failure.code)) {
      if (this.uncertainSave === null || (!receiptOf(this.uncertainSave) && receiptOf(failure))) this.uncertainSave = failure;
      return;
    }
    const ofTheFiles = DISK_FAILURE_CODES.has(failure.code) || failure.code === ACCESS_DENIED;
    if (ofTheFiles && !NOT_THE_RUNNING_DISK.has(command)) {
      this.diskFailure = failure;
      this.marksNotSaved = false;
    }
  }

  /** A save stood, but its counter marks could not be written beside it: told as a failure of the till's files met
   *  while it runs, unless one is on show already. */
  countersNotSaved(failure: CommandFailure): void {
    if (this.diskFailure !== null) return;
    this.diskFailure = failure;
    this.marksNotSaved = true;
  }

  /** A restore answered; a failure is kept for what its detail says of the data in place. */
  restoreAnswered(failure: CommandFailure | null): void {
    this.restoreFailure = restoreInPlace(failure) ? failure : null;
  }

  /** The manager has read what a failed restore left in place. */
  restoreNoticeRead(): void {
    this.restoreFailure = null;
  }

  /** Back to the screens once space was freed or the disk answers again; a till still failing comes back. */
  async retryAfterDiskFailure(): Promise<void> {
    this.diskFailure = null;
    this.marksNotSaved = false;
    await this.refresh();
  }

  async loadExchange(): Promise<void> {
    this.exchange = await tillCommands.openExchange().catch(() => null);
  }

  /** Callers need not wait; the promise settles after the state has been read again. */
  syncSoon(): Promise<void> {
    return tillCommands
      .syncNow()
      .catch(() => undefined)
      .then(() => this.refreshState());
  }

  async showReadyNotices(): Promise<void> {
    const session = this.session;
    if (!session || !this.isRestaurant || this.isKitchenScreen) return;
    let ready: ReadyNotice[];
    try {
      ready = await tillCommands.takeReadyNotices<ReadyNotice[]>(session);
    } catch {
      return;
    }
    for (const notice of ready) this.notify(`${notice.place}: ${notice.dishes.join(', ')} ready.`, 'info');
  }

  signedIn(session: Session): Promise<void> {
    this.session = session;
    this.lockedSession = null;
    return this.showReadyNotices();
  }

  /** The till core keeps who locked the till, for the sign-in screen after a new page or a restart. */
  lock(): void {
    const session = this.session;
    if (!session) return;
    this.lockedSession = session;
    this.session = null;
    void handingOver(tillCommands.lockTill(session).catch(() => undefined));
  }

  /** Who locked the till, as the core kept it, when the page has no one signed in nor locked. */
  async loadLock(): Promise<void> {
    const lock = await tillCommands.tillLock<TillLock | null>().catch(() => null);
    if (lock === null || this.session !== null || this.lockedSession !== null) return;
    this.lockedSession = {
      session_uuid: '',
      staff_uuid: lock.staff_uuid,
      staff_name: lock.staff_name,
      role: '',
      permissions: [],
      started_at: lock.locked_at,
      signed_in_offline: false,
    };
  }

  /** The screen changes at once; the core's answer is not awaited by the page and its failure not shown. */
  async signOut(): Promise<void> {
    const session = this.session;
    this.session = null;
    this.lockedSession = null;
    this.nameSignIn = false;
    if (session) await tillCommands.signOut(session).catch(() => undefined);
  }

  /** Signs this till out of its business; the one operation whose failure reaches the caller. */
  async signOutOfTill(
    session: Session,
    approval: Approval | null,
    typedConfirmation: string | null,
    switching: SwitchingRecord | null,
  ): Promise<void> {
    // Kept first, so that a reload during the sign-out still knows where the till is going.
    this.switchBusiness(switching);
    try {
      await tillCommands.signOutOfTill(session, approval, typedConfirmation);
    } catch (caught) {
      this.switchBusiness(null);
      // A sign-out that took the data out may have failed to put it back.
      await this.refreshState();
      throw toCommandFailure(caught);
    }
    this.forgetTill();
    await this.refresh();
  }

  switchBusiness(record: SwitchingRecord | null): void {
    this.switchingBusiness = record;
    rememberSwitch(record);
  }

  /** Drops what belonged to the business the till has left. */
  forgetTill(): void {
    itemImageStore.clear();
    this.tokenRejected = false;
    this.diskFull = false;
    this.diskFailure = null;
    this.marksNotSaved = false;
    this.restoreFailure = null;
    this.backupFailed = false;
    this.printerProblem = null;
    this.scaleProblem = null;
    this.closedShift = null;
    this.session = null;
    this.lockedSession = null;
    this.shift = null;
    this.useSettings(null);
    this.preferences = null;
    this.setupStep = null;
  }

  handleEvent(event: TillEvent): void {
    if (typeof event === 'object' && event !== null) handleTillEvent(this, event);
  }

  async start(): Promise<void> {
    if (typeof window !== 'undefined') {
      this.listeners.push(guardReloadKeys(window));
      this.listeners.push(dropHiddenSelection(window));
      // Before every other key handler: the keys it holds reach them later, in order.
      this.listeners.push(keepKeysAfterTaps(window));
      const onKey = (event: KeyboardEvent) => {
        for (const handler of [...this.keysFirst].reverse()) {
          handler(event);
          if (event.cancelBubble) return;
        }
        // Keys held after a tap come again at once, not at the speed they were typed.
        if (!isReplayedKey(event)) this.scanner.handleKeyDown(event);
      };
      window.addEventListener('keydown', onKey, true);
      this.listeners.push(() => window.removeEventListener('keydown', onKey, true));
      const clock = setInterval(() => (this.now = Date.now()), CLOCK_MS);
      this.listeners.push(() => clearInterval(clock));
      const poll = setInterval(() => {
        if (this.tillState?.enrolled) void this.refreshState();
      }, STATE_MS);
      this.listeners.push(() => clearInterval(poll));
    }
    this.listeners.push(onCommandFailure((command, failure) => this.commandFailed(command, failure)));
    try {
      this.listeners.push(await onTillEvent((event) => this.handleEvent(event)));
    } catch {
      this.notify(EVENTS_UNAVAILABLE, 'warning');
    }
    await this.refresh();
    // Enrolled again: the move to the other business is done.
    if (this.tillState?.enrolled && this.switchingBusiness) this.switchBusiness(null);
  }

  /** Lets a screen see every key press before the scanner and the page; a handler that stops the event keeps
   *  it from them. Answers the remover. */
  takeKeysFirst(handler: (event: KeyboardEvent) => void): () => void {
    const entry = (event: KeyboardEvent) => handler(event);
    this.keysFirst.push(entry);
    return () => {
      const at = this.keysFirst.indexOf(entry);
      if (at >= 0) this.keysFirst.splice(at, 1);
    };
  }

  stop(): void {
    const removers = this.listeners;
    this.listeners = [];
    for (const remove of removers) remove();
  }
}

/** The receipt number a save of uncertain outcome names, when it names one. */
export function receiptOf(failure: CommandFailure | null): string | null {
  const receipt = failure?.detail.receipt_number;
  return typeof receipt === 'string' && receipt !== '' ? receipt : null;
}

function scannerSettingsOf(preferences: LocalPreferences): ScannerSettings {
  return {
    minLength: preferences.scanner_min_length,
    maxGapMs: preferences.scanner_max_gap_ms,
    suffix: preferences.scanner_suffix,
  };
}

export const appStore = new AppStore();
