import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecordingTransport } from './bridge/recording_transport';

// The window module keeps its flag for the page's lifetime, so each test loads it afresh.
type WindowModule = typeof import('./window');
let win: WindowModule;
let transport: RecordingTransport;
// What the window answers to "is it in full screen?", one answer per question; the last one repeats.
let fullScreenAnswers: boolean[];

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  const { RecordingTransport } = await import('./bridge/recording_transport');
  const { useTransport } = await import('./bridge/transport');
  win = await import('./window');
  transport = new RecordingTransport();
  useTransport(transport);
  fullScreenAnswers = [false];
  transport.answerWith((call) => {
    if (call.key === 'plugin:window|is_fullscreen')
      return fullScreenAnswers.length > 1 ? fullScreenAnswers.shift() : fullScreenAnswers[0];
    return null;
  });
});
afterEach(() => vi.useRealTimers());

// Each call as "key" or "key value".
const calls = () =>
  transport.calls.map((call) => (call.args.value === undefined ? call.key : `${call.key} ${call.args.value}`));

const focus = (focused: boolean) => transport.emit('window://focus', { focused });

describe('minimise and refocus', () => {
  it('from full screen: leaves full screen before minimising, and focus brings back full screen and always on top', async () => {
    fullScreenAnswers = [true, true, true, false];
    await win.watchWindowFocus();
    const minimising = win.minimiseWindow();
    await vi.advanceTimersByTimeAsync(100);
    await minimising;
    expect(calls()).toEqual([
      'plugin:window|is_fullscreen',
      'plugin:window|set_always_on_top false',
      'plugin:window|set_fullscreen false',
      'plugin:window|is_fullscreen',
      'plugin:window|is_fullscreen',
      'plugin:window|is_fullscreen',
      'plugin:window|minimize',
    ]);

    transport.calls.length = 0;
    focus(false);
    focus(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls()).toEqual(['plugin:window|set_fullscreen true', 'plugin:window|set_always_on_top true']);

    // Restored once: a later focus leaves the window alone.
    transport.calls.length = 0;
    focus(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls()).toEqual([]);
  });

  it('from a normal window: minimises at once, and focus changes nothing', async () => {
    await win.watchWindowFocus();
    await win.minimiseWindow();
    focus(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls()).toEqual(['plugin:window|is_fullscreen', 'plugin:window|minimize']);
  });

  it('a window that stays in full screen is minimised after 1500 ms all the same', async () => {
    fullScreenAnswers = [true];
    let done = false;
    const minimising = win.minimiseWindow().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1450);
    expect([done, calls().includes('plugin:window|minimize')]).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(50);
    await minimising;
    expect(calls().at(-1)).toBe('plugin:window|minimize');
    // The first question, then one every 50 ms while waiting.
    expect(calls().filter((key) => key === 'plugin:window|is_fullscreen')).toHaveLength(31);
  });

  it('after the watching stops, focus restores nothing', async () => {
    fullScreenAnswers = [true, false];
    const stop = await win.watchWindowFocus();
    await win.minimiseWindow();
    stop();
    transport.calls.length = 0;
    focus(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls()).toEqual([]);
  });

  it('a refused minimise rejects with the refusal', async () => {
    transport.answerWith((call) => {
      if (call.key === 'plugin:window|minimize') throw 'the window cannot be minimised';
      return false;
    });
    await expect(win.minimiseWindow()).rejects.toBe('the window cannot be minimised');
  });
});

it('quitApp ends the program with exit code 0', async () => {
  await win.quitApp();
  expect(transport.calls.map((call) => [call.key, call.json])).toEqual([['plugin:process|exit', '{"code":0}']]);
});
