import { describe, expect, test } from 'vitest';
import { normalisePhone, phoneForDisplay } from './phone';
// The same table is run against the till core's phone rule.
import cases from './phoneRule.cases.json';

describe('phone rule', () => {
  test.each(cases)('"$typed" is stored as $stored', ({ typed, stored }) => {
    expect(normalisePhone(typed)).toBe(stored);
  });
});

describe('phone for display', () => {
  test.each([
    { typed: '0712345678', shown: '0712 345 678' },
    { typed: '+254 712 345 678', shown: '0712 345 678' },
    { typed: '712345678', shown: '0712 345 678' },
    { typed: '0112345678', shown: '0112 345 678' },
    { typed: '812345678', shown: '812345678' },
    { typed: '1234567', shown: '1234567' },
    { typed: '44 20 7946 0958', shown: '44 20 7946 0958' },
  ])('"$typed" is shown as "$shown"', ({ typed, shown }) => {
    expect(phoneForDisplay(typed)).toBe(shown);
  });
});
