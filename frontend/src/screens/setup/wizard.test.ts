import { describe, expect, test } from 'vitest';
import { deviceStatus } from '../../lib/appStore.fixture';
import {
  codeDisplay,
  deviceDetail,
  EXAMPLE_SERVER,
  expiryLine,
  firstStep,
  railProgress,
  redirected,
  typedServer,
  type Step,
} from './wizard';

describe('approval code display', () => {
  test.each([
    ['ABCDEFG', 'ABCD-EFG'],
    ['abc-123', 'ABC-123'],
    ['abcdefgh', 'ABCD-EFGH'],
    ['ab c12', 'ABC-12'],
    ['A1 B2', 'A1-B2'],
  ])('%s is shown as %s', (code, shown) => {
    expect(codeDisplay(code)).toBe(shown);
  });
});

describe('expiry line', () => {
  const now = 1_766_000_000_000;
  test.each([
    [61_000, 'Code expires in 2 minutes.'],
    [60_000, 'Code expires in 60 seconds.'],
    [900_000, 'Code expires in 15 minutes.'],
    [1, 'Code expires in 1 seconds.'],
    [0, 'This code has expired.'],
    [-5_000, 'This code has expired.'],
  ])('%i ms before the end reads "%s"', (left, line) => {
    expect(expiryLine(now + left, now)).toBe(line);
  });
});

describe('rail fill', () => {
  test.each<[Step, number]>([
    ['welcome', 0.5 / 5],
    ['approve', 1.5 / 5],
    ['download', 2.5 / 5],
    ['printer', (3 + 1 / 4) / 5],
    ['drawer', (3 + 2 / 4) / 5],
    ['scanner', (3 + 3 / 4) / 5],
    ['done', 1],
  ])('%s fills %f', (step, fill) => {
    expect(railProgress(step)).toBeCloseTo(fill, 10);
  });

  test.each<[Step, string | null]>([
    ['printer', 'Device 1 of 3'],
    ['drawer', 'Device 2 of 3'],
    ['scanner', 'Device 3 of 3'],
    ['download', null],
  ])('%s is labelled %s', (step, detail) => {
    expect(deviceDetail(step)).toBe(detail);
  });
});

describe('where the wizard goes', () => {
  const fresh = deviceStatus({ enrolled: false, bootstrapped: false, device: null });
  const enrolled = deviceStatus({ bootstrapped: false });
  const bootstrapped = deviceStatus();

  test.each<[string, Parameters<typeof firstStep>[0], boolean, Step]>([
    ['a new till', fresh, false, 'welcome'],
    ['a new till during a business switch', fresh, true, 'approve'],
    ['an enrolled till', enrolled, false, 'download'],
    ['a bootstrapped till without the setup stamp', bootstrapped, true, 'printer'],
  ])('starts %s at its step', (_name, state, switching, step) => {
    expect(firstStep(state, switching)).toBe(step);
  });

  test.each<[Step, Parameters<typeof redirected>[1], Step]>([
    ['welcome', enrolled, 'download'],
    ['approve', bootstrapped, 'printer'],
    ['approve', fresh, 'approve'],
    ['download', bootstrapped, 'download'],
    ['scanner', bootstrapped, 'scanner'],
  ])('a move to %s goes where enrolment allows', (step, state, to) => {
    expect(redirected(step, state)).toBe(to);
  });
});

describe('typed server address', () => {
  test.each([
    ['https://office.example.com', 'https://office.example.com/api/v1'],
    ['  https://office.example.com/  ', 'https://office.example.com/api/v1'],
    ['https://office.example.com/api/v1/', 'https://office.example.com/api/v1'],
    ['https://office.example.com/api/v1', 'https://office.example.com/api/v1'],
    ['https://office.example.com/API/V1', 'https://office.example.com/API/V1/api/v1'],
    ['HTTPS://127.0.0.1:8443//', 'HTTPS://127.0.0.1:8443/api/v1'],
  ])('%s is used as %s', (typed, address) => {
    expect(typedServer(typed)).toEqual({ ok: true, address });
  });

  test.each([
    ['http://office.example.com', 'The address must start with https://.'],
    ['office.example.com', `Type the full address, like ${EXAMPLE_SERVER}`],
    ['https://', `Type the full address, like ${EXAMPLE_SERVER}`],
    ['https:///api/v1', `Type the full address, like ${EXAMPLE_SERVER}`],
    ['https://office example.com', `Type the full address, like ${EXAMPLE_SERVER}`],
    ['ftp://office.example.com', `Type the full address, like ${EXAMPLE_SERVER}`],
  ])('%s is refused', (typed, problem) => {
    expect(typedServer(typed)).toEqual({ ok: false, problem });
  });
});
