import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTill, MemoryStorage } from './appStore.fixture';
import {
  countUnsavedWork,
  recallSwitch,
  rememberSwitch,
  serverLabel,
  switchConfirmationPhrase,
  SWITCHING_KEY,
  syncThenCount,
} from './switching';

let storage: MemoryStorage;
let till: FakeTill;

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  till = new FakeTill();
});

afterEach(() => {
  till.close();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('confirmation phrase', () => {
  const cases: { records: number; parked: number; phrase: string | null }[] = [
    { records: 1, parked: 2, phrase: 'DELETE 1 RECORD AND 2 SUSPENDED SALES' },
    { records: 12, parked: 1, phrase: 'DELETE 12 RECORDS AND 1 SUSPENDED SALE' },
    { records: 1, parked: 0, phrase: 'DELETE 1 RECORD' },
    { records: 1000, parked: 0, phrase: 'DELETE 1000 RECORDS' },
    { records: 0, parked: 3, phrase: 'DELETE 3 SUSPENDED SALES' },
    { records: 0, parked: 0, phrase: null },
  ];
  it.each(cases)('$records records and $parked parked sales', ({ records, parked, phrase }) => {
    expect(switchConfirmationPhrase({ records, parked })).toBe(phrase);
  });
});

describe('server label', () => {
  const cases: [string, string][] = [
    ['https://office.example/api/v1/', 'office.example/api/v1'],
    ['HTTP://Office.Example:8443//', 'office.example:8443'],
    ['https://office.example', 'office.example'],
    ['HTTPS://office example/api//', 'office example/api'],
    ['office.example:8443/', 'office.example:8443'],
    ['not an address', 'not an address'],
  ];
  it.each(cases)('%s reads %s', (address, label) => {
    expect(serverLabel(address)).toBe(label);
  });
});

describe('switching record in local storage', () => {
  const stored: { name: string; text: string | null; record: { server: string; from: string } | null }[] = [
    {
      name: 'a record',
      text: '{"server":"https://b.example","from":"Duka","extra":1}',
      record: { server: 'https://b.example', from: 'Duka' },
    },
    { name: 'no key', text: null, record: null },
    { name: 'text that is not JSON', text: '{server', record: null },
    { name: 'a number server', text: '{"server": 5, "from": "X"}', record: null },
    { name: 'a missing from', text: '{"server": "https://b.example"}', record: null },
    { name: 'JSON null', text: 'null', record: null },
  ];
  it.each(stored)('$name reads as expected', ({ text, record }) => {
    if (text !== null) storage.items.set(SWITCHING_KEY, text);
    expect(recallSwitch()).toEqual(record);
  });

  it('is written, read back and removed', () => {
    rememberSwitch({ server: 'https://b.example', from: 'Duka' });
    expect(recallSwitch()).toEqual({ server: 'https://b.example', from: 'Duka' });
    rememberSwitch(null);
    expect(storage.items.has(SWITCHING_KEY)).toBe(false);
  });

  it('a refused write only warns on the console', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    storage.refuse = true;
    rememberSwitch({ server: 'https://b.example', from: 'Duka' });
    expect(warn).toHaveBeenCalledWith('The till could not remember the server it is switching on.');
    vi.unstubAllGlobals();
    rememberSwitch(null);
    expect(recallSwitch()).toBeNull();
    expect(warn).toHaveBeenCalledTimes(2);
  });
});

describe('unsaved work', () => {
  it('counts unsynced records and parked sales', async () => {
    till.answers = { unsynced_record_count: 4, parked_sales: [{ id: 'p-1' }, { id: 'p-2' }] };
    expect(await countUnsavedWork()).toEqual({ records: 4, parked: 2 });
  });

  it('a failed count goes back to the caller', async () => {
    till.answers = { parked_sales: [] };
    await expect(countUnsavedWork()).rejects.toMatchObject({ code: 'unknown' });
  });

  it('syncs first only when online and counts even when the sync fails', async () => {
    till.answers = { unsynced_record_count: 1, parked_sales: [] };
    till.refusals = { sync_now: 'offline' };
    expect(await syncThenCount(true)).toEqual({ records: 1, parked: 0 });
    expect(till.commands()).toEqual(['sync_now', 'unsynced_record_count', 'parked_sales']);
    till.transport.calls.length = 0;
    await syncThenCount(false);
    expect(till.commands()).toEqual(['unsynced_record_count', 'parked_sales']);
  });
});
