// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deviceStatus, refreshAnswers } from '../../lib/appStore.fixture';
import { appStore, type BlockingScreen } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import { CommandFailure, type Approval } from '../../lib/bridge';
import { refused, ScriptedTill, settle } from '../scriptedTill.fixture';
import DamagedOrLockedScreen from './DamagedOrLockedScreen.svelte';
import { restoredText } from './restore';

// 18 Dec 2026, 08:00 in Nairobi.
const NOW = Date.UTC(2026, 11, 18, 5, 0);
const approval: Approval = {
  approval_uuid: 'ap-1',
  manager_staff_uuid: 'staff-9',
  manager_name: 'Otieno',
  permission: 'tenant.pos.devices.manage',
  approved_at: NOW,
};

function restored(takenAt: number, unsynced: number | null) {
  return {
    restored_from: '/data/Front till/backups/timed/till.db',
    backup_taken_at: takenAt,
    damaged_copy: '/data/Front till/till.db.damaged-20261218-080000',
    unsynced_entries_in_damaged_file: unsynced,
  };
}

let till: ScriptedTill;
let shown: Record<string, unknown> | null = null;

function show(kind: BlockingScreen) {
  shown = mount(DamagedOrLockedScreen, { target: document.body, props: { kind } });
  flushSync();
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function press(name: string) {
  button(name).click();
  await settle();
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  till = new ScriptedTill();
  appStore.tillState = deviceStatus({ database: 'damaged' });
  appStore.openFailure = null;
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  vi.restoreAllMocks();
  vi.useRealTimers();
  till.close();
  appStore.tillState = null;
  appStore.openFailure = null;
  appStore.diskFailure = null;
  appStore.marksNotSaved = false;
  appStore.uncertainSave = null;
  appStore.restoreFailure = null;
});

// What the card says, without the folded details and the notice of a restore.
const paragraphs = () =>
  Array.from(document.querySelectorAll('.card > p'), (p) => p.textContent?.replace(/\s+/g, ' ').trim());
const buttons = () => Array.from(document.querySelectorAll('button'), (b) => b.textContent?.trim());
const details = () => document.querySelector('details.failure-details')?.textContent?.replace(/\s+/g, ' ').trim();
const notice = () =>
  Array.from(document.querySelectorAll('.restore-in-place p'), (p) => p.textContent?.replace(/\s+/g, ' ').trim());

describe('restored line', () => {
  test.each([
    ['earlier today, nothing unsynced', restored(Date.UTC(2026, 11, 18, 4, 30), 0), 'Restored the copy from 07:30.'],
    ['earlier today, not counted', restored(Date.UTC(2026, 11, 18, 4, 30), null), 'Restored the copy from 07:30.'],
    [
      'another day, 3 unsynced',
      restored(Date.UTC(2026, 11, 16, 12, 5), 3),
      'Restored the copy from 16 Dec, 15:05. 3 unsynced records kept for Vorlek support.',
    ],
  ])('%s', (_, answer, text) => {
    expect(restoredText(answer, NOW)).toBe(text);
  });
});

describe('damaged store', () => {
  test('a restore with an approval shows the copy restored and the shell leaves the screen', async () => {
    const ask = vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers = { restore_latest_backup: restored(Date.UTC(2026, 11, 18, 4, 30), 3), ...refreshAnswers() };
    show('damaged');
    expect(document.querySelector('h1')?.textContent).toBe("This till's data is damaged");
    expect(appStore.screen).toBe('damaged');
    await press('Restore the last good copy');

    expect(ask).toHaveBeenCalledWith('tenant.pos.devices.manage', 'Restore the last good copy of the till data.');
    expect(till.argsOf('restore_latest_backup')).toEqual({ approval });
    expect(document.querySelector('[role="status"]')?.textContent).toBe(
      'Restored the copy from 07:30. 3 unsynced records kept for Vorlek support.',
    );
    expect(till.commands()).toContain('state');
    expect(appStore.screen).not.toBe('damaged');
  });

  test('closing the approval dialog calls nothing', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(null);
    show('damaged');
    await press('Restore the last good copy');
    expect(till.commands()).toEqual([]);
    expect(button('Restore the last good copy').disabled).toBe(false);
  });

  test('without a good backup the error shows and the button stays for another try', async () => {
    const ask = vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers = { restore_latest_backup: refused('no_good_backup', { restore: { store_in_place: 'live' } }) };
    show('damaged');
    await press('Restore the last good copy');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      'No backup could be restored. Contact Vorlek support.',
    );
    expect(document.querySelector('p[role="status"]')).toBeNull();
    expect(notice()).toEqual(["Nothing was replaced: the till's data is as it was."]);
    expect(button('Restore the last good copy').disabled).toBe(false);

    // Each press asks for a new approval.
    await press('Restore the last good copy');
    expect(ask).toHaveBeenCalledTimes(2);
  });

  test('a restore after which the data would not open again hands over to the disk screen', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers = { restore_latest_backup: refused('disk_full'), state: refused('disk_full') };
    show('damaged');
    await press('Restore the last good copy');
    expect(appStore.openFailure?.code).toBe('disk_full');
    expect(appStore.screen).toBe('disk_problem');
  });

  test('the button is disabled while the restore runs', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    let finish: (value: unknown) => void = () => undefined;
    till.answers = { restore_latest_backup: () => new Promise((done) => (finish = done)) };
    show('damaged');
    await press('Restore the last good copy');
    expect(button('Restore the last good copy').disabled).toBe(true);
    finish(restored(Date.UTC(2026, 11, 18, 4, 30), 0));
    till.answers.state = refused('database_damaged');
    await settle();
    flushSync();
    expect(button('Restore the last good copy').disabled).toBe(false);
    expect(document.querySelector('[role="status"]')?.textContent).toBe('Restored the copy from 07:30.');
  });
});

describe('locked store', () => {
  test.each([
    ['removable_media', "The till's data folder is on a removable drive. Install Vorlek POS on the computer's own disk."],
    ['must_set_up_again', "This till's data is locked to the old setup. Contact Vorlek support."],
  ])('%s shows its own text under the same heading', (code, text) => {
    appStore.openFailure = new CommandFailure(code, code);
    show('data_locked');
    expect(document.querySelector('h1')?.textContent).toBe("This till's data is locked to the old setup");
    const lines = Array.from(document.querySelectorAll('p'), (p) => p.textContent);
    expect(lines).toEqual([text, "Contact Vorlek support. Do not delete the till's data folder."]);
    expect(document.querySelector('button')).toBeNull();
  });
});

describe('full or failing disk', () => {
  test.each([
    [
      'disk_full',
      'less than 200 MB of disk space is free',
      "This computer's disk is full",
      [
        'The till needs free space on the disk to open its data. The data is kept as it is.',
        'Free some space on the disk, then start the till again.',
      ],
    ],
    [
      'io',
      'file system: /data/Front till: sqlite: disk I/O error (Input/output error)',
      "This computer's disk is failing",
      [
        'The till could not read or write its data on the disk.',
        "Have the disk checked, then start the till again. Do not delete the till's data folder.",
      ],
    ],
  ])('%s at the start says to start again, offers it, and keeps the engine\'s text folded away', async (code, message, heading, text) => {
    appStore.openFailure = new CommandFailure(code, message);
    till.shell = { 'plugin:process|restart': null };
    show('disk_problem');
    expect(document.querySelector('h1')?.textContent).toBe(heading);
    expect(paragraphs()).toEqual(text);
    expect(details()).toBe(`Details for Vorlek support ${message}`);
    expect(buttons()).toEqual(['Start the till again']);
    await press('Start the till again');
    expect(till.shellCalls()).toEqual(['plugin:process|restart']);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  test('a shell that cannot start the till again says how to', async () => {
    appStore.openFailure = new CommandFailure('io', 'file system: /data/Front till: Input/output error');
    show('disk_problem');
    await press('Start the till again');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      'The till could not start itself again. Close Vorlek POS and open it again.',
    );
  });

  test.each([
    [
      'disk_full',
      'less than 200 MB of disk space is free',
      "This computer's disk is full",
      [
        'The till could not save the last change: the disk has no room left. What was saved before it is kept.',
        'Free some space on the disk, then press Try again.',
      ],
    ],
    [
      'io',
      'file system: /data/Front till/till.db: Input/output error',
      "This computer's disk is failing",
      [
        'The till could not read or write its data on the disk. What was saved before it is kept.',
        "Press Try again. If it keeps failing, have the disk checked. Do not delete the till's data folder.",
      ],
    ],
  ])('%s met while the till runs offers to try again, as it says, and no restore', async (code, message, heading, text) => {
    appStore.tillState = deviceStatus();
    appStore.diskFailure = new CommandFailure(code, message);
    till.answers = refreshAnswers();
    show('disk_problem');
    expect(appStore.screen).toBe('disk_problem');
    expect(document.querySelector('h1')?.textContent).toBe(heading);
    expect(paragraphs()).toEqual(text);
    expect(details()).toBe(`Details for Vorlek support ${message}`);
    expect(buttons()).toEqual(['Try again']);
    await press('Try again');
    expect(appStore.diskFailure).toBeNull();
    expect(till.commands()).toContain('state');
    expect(appStore.screen).not.toBe('disk_problem');
  });
});

describe('files the till may not use', () => {
  const denied = {
    error: 'access_denied',
    path: "/home/till/.local/share/vorlek/O'Hara till/till.db",
    user: 'till',
    owner: 'root',
    os_error: 'Permission denied',
  };
  const message = "the till's user till may not use /home/till/.local/share/vorlek/O'Hara till/till.db (it belongs to root)";

  test.each([
    ['at the start', false, ['Start the till again'], "Then start the till again. Do not delete the till's data folder."],
    ['while the till runs', true, ['Try again'], 'Then press Try again.'],
  ])('%s say who owns what and how to give the files back, never the disk', (_, running, actions, then) => {
    if (running) {
      appStore.tillState = deviceStatus();
      appStore.diskFailure = new CommandFailure('access_denied', message, denied);
    } else {
      appStore.openFailure = new CommandFailure('access_denied', message, denied);
    }
    expect(appStore.screen).toBe('access_denied');
    show('access_denied');
    expect(document.querySelector('h1')?.textContent).toBe('The till may not use its files');
    expect(paragraphs()).toEqual([
      "Vorlek POS runs as the user till, but /home/till/.local/share/vorlek/O'Hara till/till.db belongs to root, so the till may not use it.",
      "Give the till's user its files back, for example in a terminal:",
      then,
    ]);
    expect(document.querySelector('pre.command')?.textContent).toBe(
      "sudo chown -R 'till': '/home/till/.local/share/vorlek/O'\\''Hara till'",
    );
    expect(document.body.textContent).not.toContain('disk');
    expect(buttons()).toEqual(actions);
  });
});

describe('counter marks the till could not save', () => {
  test.each([
    [
      'access_denied',
      'access_denied',
      "the till's user till may not use /data/dev-1/counters.slot1 (it belongs to root)",
      { error: 'access_denied', path: '/data/dev-1/counters.slot1', user: 'till', owner: 'root' },
    ],
    ['io', 'disk_problem', 'file system: /data/dev-1/counters.slot1: Input/output error', { error: 'io' }],
  ])('%s say the save is kept and why receipt numbers may repeat, then what to do', async (code, kind, message, detail) => {
    appStore.tillState = deviceStatus();
    till.answers = refreshAnswers();
    appStore.handleEvent({ event: 'counter_marks_not_saved', code, message, detail });
    expect(appStore.screen).toBe(kind);
    show(kind as BlockingScreen);
    expect(paragraphs()[0]).toBe(
      'The last save is kept, but the till could not save its receipt numbers beside it: after a restore, receipt numbers may repeat until this is fixed.',
    );
    expect(buttons()).toEqual(['Try again']);
    await press('Try again');
    expect(appStore.diskFailure).toBeNull();
    expect(appStore.marksNotSaved).toBe(false);
  });
});

describe('a save the till cannot be sure of', () => {
  const cause = { error: 'io', detail: '/data/Front till/till.db-wal: sqlite: disk I/O error (Input/output error)' };
  test.each([
    [
      'a sale that may have been kept',
      new CommandFailure('may_have_been_kept', 'the disk failed while this was being saved; it may have been kept', {
        error: 'may_have_been_kept',
        cause,
        receipt_number: 'T01-000042',
      }),
      [
        'Sale T01-000042 was being saved when the disk failed. It may have been kept.',
        'The till saves nothing more until it starts again.',
        'Start the till again. Then look for receipt T01-000042 in the recent sales before you sell it again.',
      ],
    ],
    [
      'a later save refused, naming the earlier receipt',
      new CommandFailure('restart_required', 'an earlier save may have been kept; start the till again before saving anything more', {
        error: 'restart_required',
        receipt_number: 'T01-000042',
      }),
      [
        'Sale T01-000042 was being saved when the disk failed. It may have been kept.',
        'The till saves nothing more until it starts again.',
        'Start the till again. Then look for receipt T01-000042 in the recent sales before you sell it again.',
      ],
    ],
    [
      'a shift close that may have been kept',
      new CommandFailure('may_have_been_kept', 'the disk failed while this was being saved; it may have been kept', {
        error: 'may_have_been_kept',
        cause,
      }),
      [
        'The disk failed while the till was saving. What it was saving may have been kept.',
        'The till saves nothing more until it starts again.',
        'Start the till again. Then check what you were doing is there before you do it again.',
      ],
    ],
  ])('%s: the till must start again, and the screen says what to look for', async (_, failure, text) => {
    appStore.tillState = deviceStatus();
    appStore.uncertainSave = failure;
    till.shell = { 'plugin:process|restart': null };
    expect(appStore.screen).toBe('save_uncertain');
    show('save_uncertain');
    expect(document.querySelector('h1')?.textContent).toBe('The disk failed while the till was saving');
    expect(paragraphs()).toEqual(text);
    expect(details()).toContain(failure.message);
    expect(buttons()).toEqual(['Start the till again']);
    await press('Start the till again');
    expect(till.shellCalls()).toEqual(['plugin:process|restart']);
  });
});

describe('a restore that failed', () => {
  const inPlace = (fields: object = {}) => ({
    store_in_place: 'backup',
    restored_from: '/data/Front till/backups/timed/till-20261218-043000.db',
    backup_taken_at: Date.UTC(2026, 11, 18, 4, 30),
    damaged_copy: '/data/Front till/till.db.damaged-20261218-050000',
    unsynced_entries_in_damaged_file: 3,
    ...fields,
  });
  const BACKUP_LINES = [
    "The copy from 07:30 is now the till's data.",
    'The data it replaced is kept as /data/Front till/till.db.damaged-20261218-050000, with 3 unsynced records. Keep that file for Vorlek support.',
  ];

  test.each([
    ['one unsynced record', { unsynced_entries_in_damaged_file: 1 }, ', with 1 unsynced record. Keep that file for Vorlek support.'],
    ['none unsynced', { unsynced_entries_in_damaged_file: 0 }, '.'],
    [
      'a count that failed',
      { unsynced_entries_in_damaged_file: null },
      '; its unsynced records could not be counted. Keep that file for Vorlek support.',
    ],
  ])('names the set-aside file and what it holds: %s', (_, fields, end) => {
    appStore.restoreFailure = new CommandFailure('io', 'io', { error: 'io', restore: inPlace(fields) });
    appStore.openFailure = new CommandFailure('io', 'io');
    show('disk_problem');
    expect(notice()[1]).toBe(`The data it replaced is kept as /data/Front till/till.db.damaged-20261218-050000${end}`);
  });

  test('after the backup was put in place on a disk the till cannot open, says so above the disk screen', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers = {
      restore_latest_backup: refused('disk_full', { error: 'disk_full', free_bytes: 0, restore: inPlace() }),
      state: refused('disk_full'),
    };
    show('damaged');
    await press('Restore the last good copy');
    expect(appStore.screen).toBe('disk_problem');
    unmount(shown!);
    show('disk_problem');
    expect(notice()).toEqual(BACKUP_LINES);
    expect(document.querySelector('h1')?.textContent).toBe("This computer's disk is full");
  });

  test('after the backup was put in place on a till that goes on, says so before its screens come back', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers = {
      restore_latest_backup: refused('approval_invalid', { error: 'approval_invalid', restore: inPlace() }),
      ...refreshAnswers(),
    };
    show('damaged');
    await press('Restore the last good copy');
    expect(appStore.tillState?.database).toBe('healthy');
    expect(appStore.screen).toBe('restored');
    unmount(shown!);
    show('restored');
    expect(document.querySelector('h1')?.textContent).toBe('The last good copy is in place');
    expect(paragraphs()).toEqual([
      ...BACKUP_LINES,
      'The restore did not finish. That approval has expired. Ask the manager again.',
    ]);
    expect(notice()).toEqual([]);
    await press('Continue');
    expect(appStore.restoreFailure).toBeNull();
    expect(appStore.screen).not.toBe('restored');
  });

  test('that moved the data aside and could not move it back names where it is', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers = {
      restore_latest_backup: refused('io', {
        error: 'io',
        restore: { store_in_place: 'none', damaged_copy: '/data/Front till/till.db.damaged-20261218-050000' },
      }),
      state: deviceStatus({ database: 'damaged' }),
      current_shift: null,
    };
    show('damaged');
    await press('Restore the last good copy');
    expect(appStore.screen).toBe('damaged');
    expect(notice()).toEqual([
      "The till's data was moved to /data/Front till/till.db.damaged-20261218-050000 and could not be moved back.",
      'Contact Vorlek support before you restore again.',
    ]);
  });

  test('a later restore that works forgets what an earlier one left', async () => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    appStore.restoreFailure = new CommandFailure('io', 'io', { error: 'io', restore: { store_in_place: 'live' } });
    till.answers = { restore_latest_backup: restored(Date.UTC(2026, 11, 18, 4, 30), 0), ...refreshAnswers() };
    show('damaged');
    await press('Restore the last good copy');
    expect(appStore.restoreFailure).toBeNull();
  });
});

describe('a store the till could not use for another reason', () => {
  test.each([
    [
      'data_in_use' as const,
      'database_busy',
      'the database is still in use',
      "This till's data is in use",
      [
        "Another program has the till's data open, so Vorlek POS cannot use it.",
        "Close the other program, or restart the computer, then start Vorlek POS again. Do not delete the till's data folder.",
      ],
    ],
    [
      'data_unopened' as const,
      'database_error',
      'database: sqlite: out of memory',
      'The till could not open its data',
      [
        'Close other programs, or restart the computer, then start Vorlek POS again.',
        "If it happens again, contact Vorlek support. Do not delete the till's data folder.",
      ],
    ],
    [
      'data_locked' as const,
      'secret_store_unavailable',
      'secret store: the secret store is not available: no keyring',
      "This till's data is locked to the old setup",
      [
        "The till could not reach the store that keeps its keys. Unlock the computer's keyring or restart the computer, then start Vorlek POS again.",
        "Contact Vorlek support. Do not delete the till's data folder.",
      ],
    ],
  ])('%s (%s) says what to do and offers no restore', (kind, code, message, heading, text) => {
    appStore.openFailure = new CommandFailure(code, message);
    expect(appStore.screen).toBe(kind);
    show(kind);
    expect(document.querySelector('h1')?.textContent).toBe(heading);
    expect(paragraphs()).toEqual(text);
    expect(document.querySelector('button')).toBeNull();
  });
});
