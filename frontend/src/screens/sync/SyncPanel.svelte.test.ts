// @vitest-environment jsdom
// The sync and diagnostics panel on a fake till: what it shows of the sync status and the connection test, and
// what its buttons ask of the till.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { deviceStatus, refusal, screenSettings, staffSession } from '../../lib/appStore.fixture';
import ApprovalDialogs from '../../lib/ApprovalDialogs.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import { useTransport, type Approval } from '../../lib/bridge';
import { PLUGIN_KEY_PREFIX } from '../../lib/bridge/invoke';
import { iconPathsFor } from '../../lib/icons';
import { RecordingTransport } from '../../lib/bridge/recording_transport';
import SyncPanel from './SyncPanel.svelte';
import type { ConnectionCheck, SyncProblem, SyncStatusView } from './syncTexts';

// 2026-12-18 11:00 in Nairobi.
const NOON = Date.UTC(2026, 11, 18, 8, 0, 0);
const FOLDER_KEYS: Record<string, string> = { 'plugin:folders|downloads': 'downloads', 'plugin:folders|documents': 'documents' };

const approval: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.pos.devices.manage',
  approved_at: NOON,
};

function syncStatus(fields: Partial<SyncStatusView> = {}): SyncStatusView {
  return {
    online: true,
    last_successful_sync_at: NOON - 5 * 60000,
    waiting_by_kind: {},
    waiting_for_server_support: 0,
    waiting_for_server_support_by_kind: {},
    recent_rejections: [],
    sales_at_stale_prices: 0,
    ...fields,
  };
}

function problem(fields: Partial<SyncProblem> = {}): SyncProblem {
  return {
    mutation_uuid: 'mut-1',
    kind: 'sale.recorded',
    error_code: null,
    message: null,
    subject: 'Sale T01-0042',
    status: 'rejected',
    at: NOON,
    ...fields,
  };
}

function connection(fields: Partial<ConnectionCheck> = {}): ConnectionCheck {
  return { internet: true, server: true, server_detail: null, hub_address: null, hub: null, ...fields };
}

/**
 * Answers till commands from `answers` (a function is called with the arguments), refuses those in `refusals`
 * with their code, and answers the shell's folder lookups from `folders`.
 */
class FakeTill {
  readonly transport = new RecordingTransport();
  answers: Record<string, unknown> = {};
  refusals: Record<string, string> = {};
  folders: Record<string, string> = { downloads: '/home/till/Downloads', documents: '/home/till/Documents' };

  constructor() {
    this.answers = {
      sync_status: syncStatus(),
      check_connection: connection(),
      sync_now: { push: { applied: 1 }, pull: { changes: 0 } },
      state: deviceStatus(),
      current_shift: null,
      verify_manager: approval,
      release_mutation: { released: 'same_mutation' },
      resend_after_dependency: { replaced_mutation_uuid: 'mut-1', mutation_uuid: 'mut-9', device_seq: 9 },
      diagnostics_bundle: '/home/till/Downloads/vorlek-diagnostics.zip',
    };
    this.transport.answerWith((call) => {
      if (Object.hasOwn(FOLDER_KEYS, call.key)) {
        const folder = this.folders[FOLDER_KEYS[call.key]];
        if (folder === undefined) throw new Error('no such folder');
        return folder;
      }
      const name = call.key.slice(PLUGIN_KEY_PREFIX.length);
      if (Object.hasOwn(this.refusals, name)) throw refusal(this.refusals[name]);
      if (!Object.hasOwn(this.answers, name)) throw refusal('unknown', `Command ${name} not found`);
      const answer = this.answers[name];
      return typeof answer === 'function' ? answer(call.args) : answer;
    });
    useTransport(this.transport);
  }

  names(): string[] {
    return this.transport.calls.map((call) => call.key.replace(PLUGIN_KEY_PREFIX, ''));
  }

  argsOf(name: string) {
    return this.transport.calls.filter((call) => call.key === PLUGIN_KEY_PREFIX + name).map((call) => call.args);
  }

  forget(): void {
    this.transport.calls.splice(0);
  }
}

let till: FakeTill;
const mounted: Record<string, unknown>[] = [];
let closes = 0;

async function settle() {
  for (let i = 0; i < 3; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function openPanel() {
  mounted.push(mount(ApprovalDialogs, { target: document.body }));
  mounted.push(mount(SyncPanel, { target: document.body, props: { onclose: () => closes++ } }));
  await settle();
}

function panel(): HTMLElement {
  return document.querySelector<HTMLElement>('.sync-panel')!;
}

function section(name: string): HTMLElement | null {
  return panel().querySelector<HTMLElement>(`section.${name}`);
}

function lines(name: string): string[] {
  return Array.from(section(name)?.querySelectorAll('li') ?? [], (li) =>
    Array.from(li.childNodes)
      .filter((node) => !(node instanceof HTMLButtonElement))
      .map((node) => node.textContent)
      .join('')
      .replace(/\s+/g, ' ')
      .trim(),
  );
}

function buttons(): string[] {
  return Array.from(document.querySelectorAll('button'), (b) => b.textContent!.trim());
}

function button(text: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (found === undefined) throw new Error(`no button ${text}`);
  return found;
}

function typePin(digits: string) {
  for (const key of digits) {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    flushSync();
  }
}

function text(selector: string): string | null {
  return panel().querySelector(selector)?.textContent?.trim() ?? null;
}

function signIn(permissions: string[]) {
  appStore.session = staffSession({ permissions });
  flushSync();
}

beforeEach(() => {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce'), media: query }));
  till = new FakeTill();
  closes = 0;
  appStore.session = null;
  appStore.settings = screenSettings();
  appStore.now = NOON;
});

afterEach(() => {
  approvalsStore.manager?.resolve(null);
  for (const shown of mounted.splice(0)) unmount(shown);
  document.body.innerHTML = '';
  appStore.session = null;
  appStore.settings = null;
  appStore.tillState = null;
  useTransport(null);
  vi.unstubAllGlobals();
});

describe('opening', () => {
  test('asks for the status and the connection test together and shows placeholders until they answer', async () => {
    let answerStatus!: (status: SyncStatusView) => void;
    let answerCheck!: (check: ConnectionCheck) => void;
    till.answers.sync_status = () => new Promise((done) => (answerStatus = done));
    till.answers.check_connection = () => new Promise((done) => (answerCheck = done));
    await openPanel();
    expect(till.names()).toEqual(['sync_status', 'check_connection']);
    expect(document.querySelector('h2')?.textContent).toBe('Sync status');
    expect(document.querySelector<HTMLElement>('[role="dialog"]')!.style.maxWidth).toBe('760px');
    const loading = panel().querySelector('[role="status"][aria-label="Loading"]');
    expect(loading?.querySelectorAll('.skeleton-row')).toHaveLength(4);
    expect(text('section.check p')).toBe('Testing…');
    expect(button('Test connection').disabled).toBe(true);
    answerStatus(syncStatus());
    answerCheck(connection());
    await settle();
    expect(panel().querySelector('[aria-label="Loading"]')).toBeNull();
    expect(lines('check')).toEqual(['Internet: working', 'Vorlek server: working']);
    expect(button('Test connection').disabled).toBe(false);
  });

  test('a failed status load shows the error and no placeholder; a failed test leaves "Not tested yet."', async () => {
    till.refusals.sync_status = 'offline';
    till.refusals.check_connection = 'offline';
    await openPanel();
    expect(panel().querySelector('[aria-label="Loading"]')).toBeNull();
    expect(section('waiting')).toBeNull();
    expect(text('section.check p')).toBe('Not tested yet.');
    expect(text('[role="alert"]')).toBe('Vorlek cannot be reached. Check the internet connection.');
  });

  test('the close button closes the panel through its owner', async () => {
    await openPanel();
    document.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
    expect(closes).toBe(1);
  });

  test('answers arriving after the panel closed change nothing and throw nothing', async () => {
    let answerStatus!: (status: SyncStatusView) => void;
    till.answers.sync_status = () => new Promise((done) => (answerStatus = done));
    await openPanel();
    for (const shown of mounted.splice(0)) unmount(shown);
    answerStatus(syncStatus());
    await settle();
    expect(document.querySelector('.sync-panel')).toBeNull();
  });
});

describe('status', () => {
  test.each([
    { name: 'a sync five minutes ago, online', status: { online: true }, figures: ['5 minutes ago', '10:55', 'Online'] },
    {
      name: 'a sync yesterday, offline',
      status: { online: false, last_successful_sync_at: NOON - 86400000 },
      figures: ['24 hours ago', '17 Dec, 11:00', 'Offline'],
    },
    { name: 'never synced', status: { last_successful_sync_at: null }, figures: ['Never', 'Online'] },
  ])('last sync and connection: $name', async ({ status, figures }) => {
    till.answers.sync_status = syncStatus(status);
    await openPanel();
    const shown = Array.from(panel().querySelectorAll('.figure .metric, .figure .small'), (e) => e.textContent);
    expect(shown).toEqual(figures);
  });

  interface WaitingCase {
    name: string;
    status: Partial<SyncStatusView>;
    sale: string;
    lines: string[];
    paragraph?: string;
  }
  const waiting: WaitingCase[] = [
    {
      name: 'nothing waiting, even with refused records below',
      status: { recent_rejections: [problem()] },
      sale: 'sale',
      lines: [],
      paragraph: 'Everything is synced.',
    },
    {
      name: 'unsent records by kind, then records waiting for an update, in the order given',
      status: {
        waiting_by_kind: { 'return.recorded': 1, 'tab.lines_added': 2, 'sale.voided': 1200 },
        waiting_for_server_support: 3,
        waiting_for_server_support_by_kind: { 'sale.recorded': 3 },
      },
      sale: 'sale',
      lines: ['1 return', '2 tab lines added', '1,200 voids', '3 sales waiting for a Vorlek update'],
    },
    {
      name: 'only records waiting for an update',
      status: {
        waiting_for_server_support: 2,
        waiting_for_server_support_by_kind: { 'cash_event.recorded': 1, 'stock.counted': 1 },
      },
      sale: 'sale',
      lines: ['1 cash in or out waiting for a Vorlek update', '1 stock count waiting for a Vorlek update'],
    },
    {
      name: 'a business of visits',
      status: { waiting_by_kind: { 'sale.recorded': 1 }, waiting_for_server_support_by_kind: { 'sale.recorded': 2 }, waiting_for_server_support: 2 },
      sale: 'visit',
      lines: ['1 visit', '2 visits waiting for a Vorlek update'],
    },
  ];
  test.each(waiting)('waiting to sync: $name', async ({ status, sale, lines: expected, paragraph }) => {
    appStore.settings = screenSettings({ capabilities: sale === 'visit' ? ['service_items'] : [] });
    till.answers.sync_status = syncStatus(status);
    await openPanel();
    expect(text('section.waiting h3')).toBe('Waiting to sync');
    expect(lines('waiting')).toEqual(expected);
    expect(section('waiting')!.querySelector('p')?.textContent ?? null).toBe(paragraph ?? null);
  });

  test.each([
    { count: 0, capabilities: [], line: null },
    { count: 1, capabilities: [], line: '1 sale was charged at an old price.' },
    { count: 3, capabilities: [], line: '3 sales were charged at an old price.' },
    { count: 2, capabilities: ['service_items'], line: '2 visits were charged at an old price.' },
  ])('$count charged at old prices with $capabilities', async ({ count, capabilities, line }) => {
    appStore.settings = screenSettings({ capabilities });
    till.answers.sync_status = syncStatus({ sales_at_stale_prices: count });
    await openPanel();
    expect(text('.stale')).toBe(line);
  });
});

describe('refused and held records', () => {
  const records = [
    problem({ mutation_uuid: 'm-wait', error_code: 'waiting_for_dependency', status: 'held', subject: null, kind: 'return.recorded' }),
    problem({ mutation_uuid: 'm-held', error_code: 'depends_on_rejected', status: 'held', subject: 'Sale T01-0043' }),
    problem({ mutation_uuid: 'm-stock', kind: 'stock.adjusted', subject: null }),
    problem({ mutation_uuid: 'm-msg', error_code: 'odd_code', message: 'Branch closed' }),
    problem({ mutation_uuid: 'm-dep', error_code: 'waiting_for_dependency', status: 'held', subject: 'Sale T01-0044' }),
  ];

  test('records waiting for an earlier one are listed apart; the others with their label and reason', async () => {
    till.answers.sync_status = syncStatus({ recent_rejections: records });
    await openPanel();
    expect(text('section.dependent h3')).toBe('Waiting for an earlier record');
    expect(lines('dependent')).toEqual(['1 return', 'Sale T01-0044']);
    expect(text('section.refused h3')).toBe('Refused by Vorlek');
    expect(lines('refused')).toEqual([
      'Held: Sale T01-0043: an earlier record it needs was refused',
      'Refused: 1 stock change: Vorlek refused it',
      'Refused: Sale T01-0042: Branch closed',
    ]);
    expect(Array.from(section('refused')!.querySelectorAll('.negative-text'), (e) => e.textContent)).toEqual([
      'Held:',
      'Refused:',
      'Refused:',
    ]);
  });

  test('no lists and no headings without such records', async () => {
    await openPanel();
    expect(section('dependent')).toBeNull();
    expect(section('refused')).toBeNull();
  });

  test.each([
    { name: 'no one signed in', permissions: null, manager: false },
    { name: 'a cashier', permissions: ['tenant.pos.shifts.view'], manager: false },
    { name: 'a manager of devices', permissions: ['tenant.pos.devices.manage'], manager: true },
    { name: 'a manager of shifts', permissions: ['tenant.pos.shifts.manage'], manager: true },
  ])('$name: "Send again" and "Save diagnostics for Vorlek" shown only to managers', async ({ permissions, manager }) => {
    if (permissions) signIn(permissions);
    till.answers.sync_status = syncStatus({ recent_rejections: records });
    await openPanel();
    const sendAgain = buttons().filter((b) => b === 'Send again');
    expect(sendAgain).toHaveLength(manager ? 3 : 0);
    expect(section('dependent')!.querySelector('button')).toBeNull();
    expect(buttons().includes('Save diagnostics for Vorlek')).toBe(manager);
  });

  function sendAgainOn(line: number): HTMLButtonElement {
    return section('refused')!.querySelectorAll<HTMLButtonElement>('li button')[line];
  }

  test.each([
    { name: 'a held record is released', line: 0, reason: 'Send a held record again.', command: 'release_mutation', uuid: 'm-held' },
    { name: 'a refused record is sent as a new copy', line: 1, reason: 'Send a refused record again.', command: 'resend_after_dependency', uuid: 'm-stock' },
  ])('send again: $name with an approval, then synced', async ({ line, reason, command, uuid }) => {
    signIn(['tenant.pos.devices.manage']);
    till.answers.sync_status = syncStatus({ recent_rejections: records });
    await openPanel();
    till.forget();
    sendAgainOn(line).click();
    flushSync();
    expect(approvalsStore.manager?.permission).toBe('tenant.pos.devices.manage');
    expect(approvalsStore.manager?.reason).toBe(reason);
    typePin('1234');
    await settle();
    expect(till.names()).toEqual(['verify_manager', command, 'sync_now', 'state', 'current_shift', 'sync_status']);
    expect(till.argsOf('verify_manager')).toEqual([{ pin: '1234', permission: 'tenant.pos.devices.manage' }]);
    expect(till.argsOf(command)).toEqual([{ mutationUuid: uuid, approval }]);
    expect(text('[role="status"]')).toBe('Sent 1 record and received 0 changes.');
    expect(panel().querySelector('[role="alert"]')).toBeNull();
  });

  test('a cancelled approval calls nothing and keeps the notice and the error', async () => {
    signIn(['tenant.pos.devices.manage']);
    till.answers.sync_status = syncStatus({ recent_rejections: records });
    till.refusals.check_connection = 'offline';
    await openPanel();
    till.forget();
    sendAgainOn(0).click();
    flushSync();
    approvalsStore.manager!.resolve(null);
    await settle();
    expect(till.names()).toEqual([]);
    expect(text('[role="alert"]')).toBe('Vorlek cannot be reached. Check the internet connection.');
  });

  test('a failed send shows why, does not sync and leaves the lists', async () => {
    signIn(['tenant.pos.devices.manage']);
    till.answers.sync_status = syncStatus({ recent_rejections: records });
    till.refusals.release_mutation = 'approval_invalid';
    await openPanel();
    till.forget();
    sendAgainOn(0).click();
    flushSync();
    typePin('1234');
    await settle();
    expect(till.names()).toEqual(['verify_manager', 'release_mutation']);
    expect(text('[role="alert"]')).toBe('That approval has expired. Ask the manager again.');
    expect(lines('refused')).toHaveLength(3);
  });
});

describe('connection test', () => {
  test.each([
    {
      name: 'a revoked till',
      check: { server: false, server_detail: 'device_revoked' },
      lines: ['Internet: working', 'Vorlek server: not reachable (device revoked)'],
      icons: ['check', 'alert'],
    },
    {
      name: 'no internet, no detail',
      check: { internet: false, server: false },
      lines: ['Internet: not reachable', 'Vorlek server: not reachable'],
      icons: ['alert', 'alert'],
    },
    {
      name: 'a store hub that answers',
      check: { hub_address: '192.168.1.20:8443', hub: true },
      lines: ['Internet: working', 'Vorlek server: working', 'Store hub at 192.168.1.20:8443: working'],
      icons: ['check', 'check', 'check'],
    },
    {
      name: 'a store hub that does not',
      check: { hub_address: 'hub.local', hub: false },
      lines: ['Internet: working', 'Vorlek server: working', 'Store hub at hub.local: not reachable'],
      icons: ['check', 'check', 'alert'],
    },
  ])('$name', async ({ check, lines: expected, icons }) => {
    till.answers.check_connection = connection(check);
    await openPanel();
    expect(lines('check')).toEqual(expected);
    const drawn = Array.from(section('check')!.querySelectorAll('li svg'), (svg) =>
      Array.from(svg.querySelectorAll('path'), (path) => path.getAttribute('d')),
    );
    expect(drawn).toEqual(icons.map((name) => [...iconPathsFor(name)]));
  });

  test('"Test connection" keeps the earlier answer on show while it runs, then shows the new one', async () => {
    await openPanel();
    let answer!: (check: ConnectionCheck) => void;
    till.answers.check_connection = () => new Promise((done) => (answer = done));
    button('Test connection').click();
    flushSync();
    expect(button('Test connection').disabled).toBe(true);
    expect(lines('check')).toEqual(['Internet: working', 'Vorlek server: working']);
    answer(connection({ internet: false, server: false, server_detail: 'offline' }));
    await settle();
    expect(lines('check')).toEqual(['Internet: not reachable', 'Vorlek server: not reachable (offline)']);
    expect(button('Test connection').disabled).toBe(false);
  });
});

describe('sync now', () => {
  test('reads "Syncing…" while it runs, then names the counts, refreshes the till state, reloads and keeps the focus', async () => {
    await openPanel();
    till.forget();
    let answer!: (summary: unknown) => void;
    till.answers.sync_now = () => new Promise((done) => (answer = done));
    button('Sync now').click();
    flushSync();
    expect(button('Syncing…').disabled).toBe(true);
    // As a browser does with a focused button that becomes disabled.
    (document.activeElement as HTMLElement | null)?.blur();
    till.answers.sync_status = syncStatus({ waiting_by_kind: { 'return.recorded': 2 } });
    answer({ push: { applied: 1250 }, pull: { changes: 1 } });
    await settle();
    expect(text('[role="status"]')).toBe('Sent 1,250 records and received 1 change.');
    expect(till.names()).toEqual(['sync_now', 'state', 'current_shift', 'sync_status']);
    expect(button('Sync now').disabled).toBe(false);
    expect(document.activeElement).toBe(button('Sync now'));
    expect(lines('waiting')).toEqual(['2 returns']);
  });

  test('a failed sync clears the earlier notice, shows why and still reloads the status', async () => {
    await openPanel();
    button('Sync now').click();
    await settle();
    expect(text('[role="status"]')).toBe('Sent 1 record and received 0 changes.');
    till.forget();
    till.refusals.sync_now = 'offline';
    button('Sync now').click();
    await settle();
    expect(panel().querySelector('[role="status"]')).toBeNull();
    expect(text('[role="alert"]')).toBe('Vorlek cannot be reached. Check the internet connection.');
    expect(till.names()).toEqual(['sync_now', 'sync_status']);
  });

  test('a failed reload after a sync keeps the notice and the earlier status', async () => {
    till.answers.sync_status = syncStatus({ waiting_by_kind: { 'return.recorded': 1 } });
    await openPanel();
    till.refusals.sync_status = 'database_busy';
    button('Sync now').click();
    await settle();
    expect(text('[role="status"]')).toBe('Sent 1 record and received 0 changes.');
    expect(text('[role="alert"]')).toBe('The till is busy printing or syncing. Try again in a moment.');
    expect(lines('waiting')).toEqual(['1 return']);
  });
});

describe('diagnostics', () => {
  beforeEach(() => signIn(['tenant.pos.devices.manage']));

  test.each<{ name: string; folders: Record<string, string>; into: string }>([
    { name: 'into the downloads folder', folders: { downloads: '/home/till/Downloads', documents: '/home/till/Documents' }, into: '/home/till/Downloads' },
    { name: 'into the documents folder when there is no downloads folder', folders: { documents: '/home/till/Documents' }, into: '/home/till/Documents' },
  ])('saved $name, and the notice names the file', async ({ folders, into }) => {
    till.folders = folders;
    await openPanel();
    till.forget();
    button('Save diagnostics for Vorlek').click();
    await settle();
    expect(till.argsOf('diagnostics_bundle')).toEqual([{ destination: into }]);
    expect(text('[role="status"]')).toBe('Diagnostics saved to /home/till/Downloads/vorlek-diagnostics.zip.');
  });

  test('without either folder nothing is saved and the error says so', async () => {
    till.folders = {};
    await openPanel();
    till.forget();
    button('Save diagnostics for Vorlek').click();
    await settle();
    expect(till.argsOf('diagnostics_bundle')).toEqual([]);
    expect(text('[role="alert"]')).toBe(
      'Something went wrong. Try again. If it happens again, send diagnostics from Sync status to Vorlek support.',
    );
  });

  test('saving clears the error but keeps the notice; a failure shows its text', async () => {
    await openPanel();
    button('Sync now').click();
    await settle();
    till.refusals.check_connection = 'offline';
    button('Test connection').click();
    await settle();
    expect(panel().querySelector('[role="alert"]')).not.toBeNull();
    till.refusals.diagnostics_bundle = 'disk_full';
    button('Save diagnostics for Vorlek').click();
    flushSync();
    expect(panel().querySelector('[role="alert"]')).toBeNull();
    expect(button('Save diagnostics for Vorlek').disabled).toBe(false);
    await settle();
    expect(text('[role="status"]')).toBe('Sent 1 record and received 0 changes.');
    expect(text('[role="alert"]')).toBe('The disk is almost full. Free some space, then try again.');
  });
});
