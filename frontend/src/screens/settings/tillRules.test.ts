import { describe, expect, test } from 'vitest';
import { deviceStatus } from '../../lib/appStore.fixture';
import { formatTime } from '../../lib/format';
import { tillFacts, updateStatusText, type UpdateView } from './tillRules';

const now = Date.UTC(2026, 11, 18, 9, 0);
const checked = now - 60_000;

describe('update status line', () => {
  const cases: [Partial<UpdateView>, string][] = [
    [{ state: 'idle' }, ''],
    [{ state: 'checking' }, 'Checking…'],
    [{ state: 'none' }, 'Latest version'],
    [{ state: 'none', lastChecked: checked }, `Latest version, checked ${formatTime(checked)}`],
    [{ state: 'downloading', version: '0.5.0' }, 'Downloading version 0.5.0…'],
    [{ state: 'ready', version: '0.5.0', shiftOpen: true }, 'Version 0.5.0 installs after the shift closes.'],
    [{ state: 'ready', version: '0.5.0' }, 'Installing version 0.5.0…'],
    [{ state: 'failed' }, 'Could not reach the update server.'],
    [{ state: 'installing', version: '0.5.0' }, ''],
  ];
  test.each(cases)('%j reads "%s"', (view, text) => {
    expect(updateStatusText({ state: 'idle', version: null, lastChecked: null, shiftOpen: false, ...view }, now)).toBe(text);
  });
});

describe('till facts', () => {
  test('name, code, branch, business, version and receipt prefix', () => {
    expect(tillFacts(deviceStatus()).map((f) => `${f.label}: ${f.value}`)).toEqual([
      'Till name: Front till',
      'Till code: NBO-T01',
      'Branch: Westlands',
      'Business: Mama Oliech',
      'App version: 0.4.2',
      'Receipts start with: T01',
    ]);
  });

  test('the branch code stands in for a missing branch name; no device, no facts', () => {
    const state = deviceStatus();
    const unnamed = deviceStatus({ device: { ...state.device!, branch_name: null } });
    expect(tillFacts(unnamed)[2]).toEqual({ label: 'Branch', value: 'NBO' });
    expect(tillFacts(deviceStatus({ device: null }))).toEqual([]);
  });
});
