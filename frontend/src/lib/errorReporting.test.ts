import { describe, expect, it } from 'vitest';
import {
  type ErrorReport,
  type ReportHost,
  reportSettings,
  scrubPhoneNumbers,
  scrubReport,
  startErrorReporting,
} from './errorReporting';

describe('scrubPhoneNumbers', () => {
  const cases: [string, string, string][] = [
    ['a mobile number in groups with blanks', 'Call 0712 345 678 now', 'Call [number] now'],
    ['a mobile number in groups with hyphens', 'Paid by 0712-345-678.', 'Paid by [number].'],
    ['with a leading "+" and blanks', 'M-Pesa +254 712 345 678 failed', 'M-Pesa [number] failed'],
    ['with a leading "+" and hyphens', '+254-712-345-678', '[number]'],
    ['a date of year, month and day (eight digits)', 'Shift of 2026-12-18 closed', 'Shift of [number] closed'],
    ['seven digits over eight characters', 'ref 12345 67', 'ref [number]'],
    ['six digits stay', 'Receipt 123456 printed', 'Receipt 123456 printed'],
    ['four digits spread over seven characters stay', 'Table 1 2 3 4', 'Table 1 2 3 4'],
    ['two numbers split by a letter are judged apart', '0712345678x0723456789', '[number]x[number]'],
    ['a short run beside a long one stays', '123456/0712345678', '123456/[number]'],
    ['the run ends at its last digit', 'call 0712345678- now', 'call [number]- now'],
    ['a "+" that no digit follows is kept', '++0712345678', '+[number]'],
    ['text without digits is unchanged', 'The till could not print.', 'The till could not print.'],
    ['an empty text', '', ''],
  ];
  it.each(cases)('%s', (_name, text, scrubbed) => {
    expect(scrubPhoneNumbers(text)).toBe(scrubbed);
  });
});

describe('scrubReport', () => {
  it('drops the person, the request, the server name and extra data, empties breadcrumbs and scrubs texts', () => {
    const report: ErrorReport = {
      message: 'Receipt for 0712 345 678',
      exceptions: [{ type: 'CommandFailure', value: 'No customer 0722-000-111', frames: ['at pay (pay.js:3:9)'] }, { type: 'Error' }],
      release: 'vorlek-till@0.4.2',
      environment: 'production',
      timestamp: 1766041200000,
      user: { id: 'staff-1' },
      request: { url: 'vorlek://localhost/' },
      serverName: 'till-3',
      extra: { phone: '0712345678' },
      breadcrumbs: [{ message: 'clicked Pay' }],
    };
    const original = structuredClone(report);
    expect(scrubReport(report)).toEqual({
      message: 'Receipt for [number]',
      exceptions: [{ type: 'CommandFailure', value: 'No customer [number]', frames: ['at pay (pay.js:3:9)'] }, { type: 'Error' }],
      release: 'vorlek-till@0.4.2',
      environment: 'production',
      timestamp: 1766041200000,
      breadcrumbs: [],
    });
    expect(report).toEqual(original);
  });

  it('adds no message or exception text where there was none', () => {
    const scrubbed = scrubReport({ exceptions: [{ type: 'TypeError' }] });
    expect(scrubbed).toEqual({ exceptions: [{ type: 'TypeError' }], breadcrumbs: [] });
    expect('message' in scrubbed).toBe(false);
    expect('value' in scrubbed.exceptions![0]!).toBe(false);
  });
});

// A page stand-in: listeners on a plain event target, reports kept instead of sent.
function fakeHost() {
  const target = new EventTarget();
  const sent: { address: string; report: ErrorReport }[] = [];
  let listeners = 0;
  const host: ReportHost = {
    target: {
      addEventListener: (...args: Parameters<EventTarget['addEventListener']>) => {
        listeners += 1;
        target.addEventListener(...args);
      },
    },
    send: (address, body) => sent.push({ address, report: JSON.parse(body) as ErrorReport }),
    now: () => 1766041200000,
  };
  const uncaught = (error: unknown) => target.dispatchEvent(Object.assign(new Event('error'), { error }));
  const unhandled = (reason: unknown) =>
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
  return { host, sent, uncaught, unhandled, listeners: () => listeners };
}

describe('startErrorReporting', () => {
  it.each([
    ['no address', undefined],
    ['null', null],
    ['an empty address', ''],
    ['an address of blanks', ' \t '],
  ])('with %s answers false and starts nothing', (_name, address) => {
    const page = fakeHost();
    expect(startErrorReporting(address, '0.4.2', page.host)).toBe(false);
    page.uncaught(new Error('Payment failed'));
    expect([page.listeners(), page.sent]).toEqual([0, []]);
  });

  it('with an address sends uncaught errors and rejections, scrubbed, with their causes, once each in a row', () => {
    const page = fakeHost();
    expect(startErrorReporting('https://reports.vorlek.test/till', '0.4.2', page.host)).toBe(true);

    const failure = new Error('Payment from 0712 345 678 failed', { cause: new TypeError('fetch failed') });
    page.uncaught(failure);
    page.uncaught(failure);
    page.unhandled('stopped at 2026-12-18');
    page.uncaught(failure);

    expect(page.sent.map((sent) => sent.address)).toEqual(Array(3).fill('https://reports.vorlek.test/till'));
    const [first, second] = page.sent.map((sent) => sent.report);
    expect(first).toMatchObject({
      release: 'vorlek-till@0.4.2',
      environment: 'production',
      breadcrumbs: [],
      exceptions: [
        { type: 'Error', value: 'Payment from [number] failed' },
        { type: 'TypeError', value: 'fetch failed' },
      ],
    });
    expect(first!.exceptions![0]!.frames!.length).toBeGreaterThan(0);
    expect(second).toEqual({
      message: 'stopped at [number]',
      release: 'vorlek-till@0.4.2',
      environment: 'production',
      timestamp: 1766041200000,
      breadcrumbs: [],
    });
  });

  it('follows at most 5 causes and keeps at most 50 stack frames', () => {
    const page = fakeHost();
    startErrorReporting('https://reports.vorlek.test/till', '0.4.2', page.host);
    let error = new Error('level 7');
    for (let level = 6; level >= 1; level -= 1) error = new Error(`level ${level}`, { cause: error });
    error.stack = ['Error: level 1', ...Array.from({ length: 60 }, (_, i) => `    at step${i} (app.js:${i}:1)`)].join('\n');
    page.uncaught(error);
    const exceptions = page.sent[0]!.report.exceptions!;
    expect(exceptions.map((exception) => exception.value)).toEqual(['level 1', 'level 2', 'level 3', 'level 4', 'level 5']);
    expect(exceptions[0]!.frames).toHaveLength(50);
    expect(exceptions[0]!.frames![49]).toBe('at step49 (app.js:49:1)');
  });
});

it('the report settings keep personal data and breadcrumbs off and scrub every report', () => {
  const settings = reportSettings('https://reports.vorlek.test/till', '0.4.2');
  expect(settings).toEqual({
    address: 'https://reports.vorlek.test/till',
    release: 'vorlek-till@0.4.2',
    environment: 'production',
    personalData: { user: false, cookies: false, headers: false, bodies: [], queryParameters: false, frameVariables: false },
    defaultIntegrations: false,
    integrations: [
      { name: 'uncaught', errors: true, rejections: true, stackFrames: 50 },
      { name: 'causes', key: 'cause', limit: 5 },
      { name: 'dedupe' },
    ],
    maxBreadcrumbs: 0,
    beforeBreadcrumb: expect.any(Function),
    beforeSend: scrubReport,
  });
  expect(settings.beforeBreadcrumb({ category: 'ui.click' })).toBeNull();
});
