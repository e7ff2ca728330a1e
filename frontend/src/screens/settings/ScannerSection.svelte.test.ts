// @vitest-environment jsdom
// The scanner section on a fake till: the suffix and gap saves and the timing test of a scan.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { FakeTill, localPreferences } from '../../lib/appStore.fixture';
import ScannerSection from './ScannerSection.svelte';
import { alertText, findButton, hide, press, pressed, settle, show, statusText, text, typeInto } from './section.fixture';
import { ScanTest } from './scannerTest';

let till: FakeTill;
let onsave: ReturnType<typeof vi.fn>;
let clock = 0;

beforeEach(async () => {
  till = new FakeTill().ready();
  await appStore.start();
  appStore.applyPreferences(localPreferences({ scanner_suffix: 'tab', scanner_max_gap_ms: 40 }));
  onsave = vi.fn(async () => true);
  clock = 1000;
});

afterEach(() => {
  hide();
  appStore.stop();
  vi.restoreAllMocks();
  till.close();
});

/** Keys pressed `gap` ms apart at the focused element; answers the last key's event. */
function keys(list: string[], gap: number): KeyboardEvent {
  let event!: KeyboardEvent;
  for (const key of list) {
    clock += gap;
    event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    // Stamped as the browser stamps a press.
    Object.defineProperty(event, 'timeStamp', { value: clock });
    document.body.dispatchEvent(event);
  }
  flushSync();
  return event;
}

describe('scanner section', () => {
  test('shows the saved suffix and gap; the chips and Save timing save through the dialog', async () => {
    await show(ScannerSection, { onsave });
    expect(pressed()).toEqual(['Tab']);
    expect((document.querySelector('input[type="number"]') as HTMLInputElement).value).toBe('40');
    await press('Enter');
    typeInto('Longest gap between characters of a scan (milliseconds)', '55');
    await press('Save timing');
    expect(onsave.mock.calls).toEqual([[{ scanner_suffix: 'enter' }], [{ scanner_max_gap_ms: 55 }]]);
  });

  test('shows nothing before the preferences are loaded', async () => {
    appStore.preferences = null;
    await show(ScannerSection, { onsave });
    expect(text()).toBe('');
  });

  test('a fast burst and Enter shows the scan; its timings save and end the test', async () => {
    await show(ScannerSection, { onsave });
    await press('Test a scan');
    expect(text()).toContain('Scan a barcode now.');
    const enter = keys([...'6001234', 'Enter'], 10);
    expect(enter.defaultPrevented).toBe(true);
    await settle();
    expect(statusText()).toBe('Scanned 6001234: 7 characters in 70 ms, ending with Enter.');
    await press('Use these timings');
    expect(onsave).toHaveBeenCalledWith({ scanner_suffix: 'enter', scanner_max_gap_ms: 20 });
    expect(findButton('Stop the test')).toBeUndefined();
    expect((document.querySelector('input[type="number"]') as HTMLInputElement).value).toBe('20');
  });

  test('a failed save keeps the test running', async () => {
    onsave.mockImplementation(async () => false);
    await show(ScannerSection, { onsave });
    await press('Test a scan');
    keys([...'ABCD', 'Tab'], 30);
    await press('Use these timings');
    expect(findButton('Stop the test')).toBeDefined();
  });

  test('slow keys look like typing and save nothing', async () => {
    await show(ScannerSection, { onsave });
    await press('Test a scan');
    keys([...'1234', 'Enter'], 150);
    await settle();
    expect(alertText()).toBe('That looked like typing, not a scan.');
    expect(findButton('Use these timings')).toBeUndefined();
    expect(onsave).not.toHaveBeenCalled();
  });

  test('scans during the test are held, and delivered once it stops', async () => {
    const delivered: string[] = [];
    const stopListening = appStore.scans.push((code) => void delivered.push(code));
    await show(ScannerSection, { onsave });
    await press('Test a scan');
    appStore.scans.deliver('6001234567890');
    expect(delivered).toEqual([]);
    await press('Stop the test');
    expect(delivered).toEqual(['6001234567890']);
    keys([...'ABCD', 'Enter'], 10);
    expect(text()).not.toContain('Scanned');
    stopListening();
  });

  test('leaving the section during the test releases the held scans and its key handler', async () => {
    const delivered: string[] = [];
    const stopListening = appStore.scans.push((code) => void delivered.push(code));
    await show(ScannerSection, { onsave });
    await press('Test a scan');
    appStore.scans.deliver('6001234567890');
    hide();
    expect(delivered).toEqual(['6001234567890']);
    expect(keys([...'ABCD', 'Enter'], 10).defaultPrevented).toBe(false);
    stopListening();
  });
});

describe('scan test bursts', () => {
  test('a pause over 400 ms starts the burst again, so only the keys after it count', () => {
    const test = new ScanTest();
    const at = [0, 10, 20, 430, 440, 450, 460, 470];
    const keys = ['x', 'y', 'z', '1', '2', '3', '4', 'Enter'];
    const judged = keys.map((key, i) => test.press(key, at[i]));
    expect(judged.slice(0, -1)).toEqual(Array(7).fill(null));
    expect(judged.at(-1)).toEqual({ timing: { code: '1234', suffix: 'enter', maxGapMs: 20, totalMs: 40 } });
  });

  test('the buffer empties after each Enter or Tab', () => {
    const test = new ScanTest();
    for (const [i, key] of [...'ABCD', 'Tab'].entries()) test.press(key, i * 10);
    expect(test.press('Enter', 60)).toEqual({ timing: null });
  });
});
