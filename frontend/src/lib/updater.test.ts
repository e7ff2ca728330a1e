import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordingTransport } from './bridge/recording_transport';
import { useTransport } from './bridge/transport';
import { UpdaterStore, exitApp } from './updater.svelte';

const T0 = Date.UTC(2026, 11, 18, 7, 0, 0);

let transport: RecordingTransport;
let store: UpdaterStore;

// A shell answer the test settles by hand.
function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Answers each shell key from the table; a key missing from it is an error of the test.
function answerKeys(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  transport.answerWith((call) => {
    const answer = answers[call.key];
    if (!answer) throw new Error(`unexpected call ${call.key}`);
    return answer(call.args);
  });
}

const keys = () => transport.calls.map((call) => call.key);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  transport = new RecordingTransport();
  useTransport(transport);
  store = new UpdaterStore();
});
afterEach(() => {
  useTransport(null);
  vi.useRealTimers();
});

describe('checking for an update', () => {
  it('sends the channel header, the device header only with a device, and the time-out', async () => {
    const cases = [
      {
        device: 'dev-7f3a',
        json: '{"headers":{"X-Vorlek-Channel":"pilot","X-Vorlek-Device":"dev-7f3a"},"timeout":30000}',
      },
      { device: null, json: '{"headers":{"X-Vorlek-Channel":"pilot"},"timeout":30000}' },
    ];
    for (const { device, json } of cases) {
      transport.calls.length = 0;
      answerKeys({ 'plugin:updater|check': () => null });
      await new UpdaterStore().checkNow('pilot', device);
      expect(transport.calls.map((call) => [call.key, call.json])).toEqual([['plugin:updater|check', json]]);
    }
  });

  it('finding nothing newer records the time of the check and the state "none"', async () => {
    answerKeys({ 'plugin:updater|check': () => null });
    await store.checkNow('stable', 'dev-1');
    expect([store.state, store.lastChecked, store.version, store.problem]).toEqual(['none', T0, null, null]);
  });

  it('downloads an offered update at once and then holds it ready', async () => {
    const download = deferred();
    answerKeys({
      'plugin:updater|check': () => ({ version: '0.5.0', currentVersion: '0.4.2' }),
      'plugin:updater|download': () => download.promise,
    });
    const checking = store.checkNow('stable', 'dev-1');
    await vi.advanceTimersByTimeAsync(0);
    expect([store.state, store.version, store.lastChecked]).toEqual(['downloading', '0.5.0', T0]);
    expect(store.pending).toEqual({ version: '0.5.0', currentVersion: '0.4.2' });
    download.resolve(null);
    await checking;
    expect(store.state).toBe('ready');
    expect(keys()).toEqual(['plugin:updater|check', 'plugin:updater|download']);
    expect(transport.last().json).toBe('{}');
  });

  it('a check while a download is under way changes nothing', async () => {
    const download = deferred();
    answerKeys({
      'plugin:updater|check': () => ({ version: '0.5.0' }),
      'plugin:updater|download': () => download.promise,
    });
    const first = store.checkNow('stable', 'dev-1');
    await vi.advanceTimersByTimeAsync(0);
    vi.setSystemTime(T0 + 60_000);
    await store.checkNow('pilot', 'dev-2');
    expect(keys()).toEqual(['plugin:updater|check', 'plugin:updater|download']);
    expect([store.state, store.version, store.lastChecked, store.problem]).toEqual(['downloading', '0.5.0', T0, null]);
    download.resolve(null);
    await first;
    expect(store.state).toBe('ready');
  });

  it('a check that never answers fails after 30000 ms and keeps the time of the last check that answered', async () => {
    answerKeys({ 'plugin:updater|check': () => null });
    await store.checkNow('stable', 'dev-1');
    vi.setSystemTime(T0 + 3_600_000);
    answerKeys({ 'plugin:updater|check': () => new Promise(() => {}) });
    const checking = store.checkNow('stable', 'dev-1');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(store.state).toBe('checking');
    await vi.advanceTimersByTimeAsync(1);
    await checking;
    expect([store.state, store.problem, store.lastChecked]).toEqual([
      'failed',
      'the update server did not answer within 30000 ms',
      T0,
    ]);
  });

  it('a failure gives "failed" with its message, or the failure as text, and the next check starts over', async () => {
    const cases: { name: string; answers: Record<string, () => unknown>; problem: string; lastChecked: number | null }[] =
      [
        {
          name: 'the shell refuses the check with its text',
          answers: {
            'plugin:updater|check': () => {
              throw 'the update server did not answer within 30000 ms';
            },
          },
          problem: 'the update server did not answer within 30000 ms',
          lastChecked: null,
        },
        {
          name: 'the download fails its signature',
          answers: {
            'plugin:updater|check': () => ({ version: '0.5.0' }),
            'plugin:updater|download': () => {
              throw 'the update signature does not verify';
            },
          },
          problem: 'the update signature does not verify',
          lastChecked: T0,
        },
        {
          name: 'an error with a message',
          answers: {
            'plugin:updater|check': () => {
              throw new Error('the till shell is not available');
            },
          },
          problem: 'the till shell is not available',
          lastChecked: null,
        },
        {
          name: 'a failure without a message',
          answers: {
            'plugin:updater|check': () => {
              throw 503;
            },
          },
          problem: '503',
          lastChecked: null,
        },
      ];
    for (const { name, answers, problem, lastChecked } of cases) {
      const updater = new UpdaterStore();
      answerKeys(answers);
      await expect(updater.checkNow('stable', null), name).resolves.toBeUndefined();
      expect([updater.state, updater.problem, updater.lastChecked], name).toEqual(['failed', problem, lastChecked]);

      answerKeys({ 'plugin:updater|check': () => null });
      await updater.checkNow('stable', null);
      expect([updater.state, updater.problem], name).toEqual(['none', null]);
    }
  });
});

describe('installing a downloaded update', () => {
  async function readyStore(): Promise<UpdaterStore> {
    const updater = new UpdaterStore();
    answerKeys({ 'plugin:updater|check': () => ({ version: '0.5.0' }), 'plugin:updater|download': () => null });
    await updater.checkNow('stable', 'dev-1');
    expect(updater.state).toBe('ready');
    transport.calls.length = 0;
    return updater;
  }

  it('waits while a shift is open or the cart has lines, then installs and restarts without another check', async () => {
    const updater = await readyStore();
    answerKeys({ 'plugin:updater|install': () => null, 'plugin:process|restart': () => null });
    for (const [shiftOpen, cartHasLines] of [
      [true, false],
      [false, true],
      [true, true],
    ]) {
      expect(await updater.installWhenIdle(shiftOpen, cartHasLines)).toBe(false);
    }
    expect([updater.state, keys()]).toEqual(['ready', []]);

    expect(await updater.installWhenIdle(false, false)).toBe(true);
    expect(updater.state).toBe('installing');
    expect(keys()).toEqual(['plugin:updater|install', 'plugin:process|restart']);
  });

  it('does nothing unless an update is ready', async () => {
    answerKeys({ 'plugin:updater|check': () => null });
    await store.checkNow('stable', null);
    transport.calls.length = 0;
    expect(await store.installWhenIdle(false, false)).toBe(false);
    expect(await new UpdaterStore().installWhenIdle(false, false)).toBe(false);
    expect([store.state, keys()]).toEqual(['none', []]);
  });

  it('a ready update is looked for again by the next check; finding nothing then keeps the handle but allows no install', async () => {
    const updater = await readyStore();
    answerKeys({ 'plugin:updater|check': () => null });
    await updater.checkNow('stable', 'dev-1');
    expect([updater.state, updater.pending]).toEqual(['none', { version: '0.5.0' }]);
    expect(await updater.installWhenIdle(false, false)).toBe(false);
    expect(keys()).toEqual(['plugin:updater|check']);
  });

  it('two calls at once install once', async () => {
    const updater = await readyStore();
    const install = deferred();
    answerKeys({ 'plugin:updater|install': () => install.promise, 'plugin:process|restart': () => null });
    const first = updater.installWhenIdle(false, false);
    const second = updater.installWhenIdle(false, false);
    install.resolve(null);
    expect([await first, await second]).toEqual([true, false]);
    expect(keys()).toEqual(['plugin:updater|install', 'plugin:process|restart']);
  });

  it('a refused install or restart gives "failed" and false', async () => {
    const cases: { answers: Record<string, () => unknown>; problem: string; calls: string[] }[] = [
      {
        answers: {
          'plugin:updater|install': () => {
            throw 'the program file could not be replaced';
          },
        },
        problem: 'the program file could not be replaced',
        calls: ['plugin:updater|install'],
      },
      {
        answers: {
          'plugin:updater|install': () => null,
          'plugin:process|restart': () => {
            throw 'the program file is not known';
          },
        },
        problem: 'the program file is not known',
        calls: ['plugin:updater|install', 'plugin:process|restart'],
      },
    ];
    for (const { answers, problem, calls } of cases) {
      const updater = await readyStore();
      answerKeys(answers);
      expect(await updater.installWhenIdle(false, false)).toBe(false);
      expect([updater.state, updater.problem, keys()]).toEqual(['failed', problem, calls]);
    }
  });
});

it('exitApp passes the exit code to the process facility, 0 by default', async () => {
  await exitApp();
  await exitApp(3);
  expect(transport.calls.map((call) => [call.key, call.json])).toEqual([
    ['plugin:process|exit', '{"code":0}'],
    ['plugin:process|exit', '{"code":3}'],
  ]);
});
