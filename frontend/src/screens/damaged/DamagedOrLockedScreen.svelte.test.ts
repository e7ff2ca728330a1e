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
});

const paragraphs = () => Array.from(document.querySelectorAll('p'), (p) => p.textContent);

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
    till.answers = { restore_latest_backup: refused('no_good_backup') };
    show('damaged');
    await press('Restore the last good copy');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      'No backup could be restored. Contact Vorlek support.',
    );
    expect(document.querySelector('[role="status"]')).toBeNull();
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
        'Free some space on the disk, then start Vorlek POS again.',
      ],
    ],
    [
      'io',
      'file system: /data/Front till: sqlite: disk I/O error (Input/output error)',
      "This computer's disk is failing",
      [
        'The till could not read or write its data on the disk.',
        'file system: /data/Front till: sqlite: disk I/O error (Input/output error)',
        "Have the disk checked, then start Vorlek POS again. Do not delete the till's data folder.",
      ],
    ],
  ])('%s at the start says what to do and offers no restore', (code, message, heading, text) => {
    appStore.openFailure = new CommandFailure(code, message);
    show('disk_problem');
    expect(document.querySelector('h1')?.textContent).toBe(heading);
    expect(paragraphs()).toEqual(text);
    expect(document.querySelector('button')).toBeNull();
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
        'The till could not read or write its data on the disk.',
        'file system: /data/Front till/till.db: Input/output error',
        "Have the disk checked, then start Vorlek POS again. Do not delete the till's data folder.",
      ],
    ],
  ])('%s met while the till runs offers to try again, and no restore', async (code, message, heading, text) => {
    appStore.tillState = deviceStatus();
    appStore.diskFailure = new CommandFailure(code, message);
    till.answers = refreshAnswers();
    show('disk_problem');
    expect(appStore.screen).toBe('disk_problem');
    expect(document.querySelector('h1')?.textContent).toBe(heading);
    expect(paragraphs()).toEqual(text);
    expect(Array.from(document.querySelectorAll('button'), (b) => b.textContent?.trim())).toEqual(['Try again']);
    await press('Try again');
    expect(appStore.diskFailure).toBeNull();
    expect(till.commands()).toContain('state');
    expect(appStore.screen).not.toBe('disk_problem');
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
        'database: sqlite: out of memory',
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
