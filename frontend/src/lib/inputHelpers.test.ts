import { describe, expect, test } from 'vitest';
import { isMpesaCode, pressDelete, pressDigit, pressDoubleZero, pressPoint } from './inputHelpers';

type Key = string;

/** Presses the keys of the number pad in turn: digits, "00", "." and "del". */
function typed(keys: Key[], decimals: number, maxLength = 9): string {
  let value = '';
  for (const key of keys) {
    if (key === '.') value = pressPoint(value, decimals);
    else if (key === '00') value = pressDoubleZero(value, decimals, maxLength);
    else if (key === 'del') value = pressDelete(value);
    else value = pressDigit(value, key, decimals, maxLength);
  }
  return value;
}

describe('number pad typing', () => {
  test.each([
    { name: 'the point then 5 on an empty value', keys: ['.', '5'], decimals: 2, value: '0.5' },
    { name: 'a further 0', keys: ['.', '5', '0'], decimals: 2, value: '0.50' },
    { name: 'a third decimal digit is ignored', keys: ['.', '5', '0', '7'], decimals: 2, value: '0.50' },
    { name: 'a second point is ignored', keys: ['1', '.', '.', '2'], decimals: 2, value: '1.2' },
    { name: 'the point without decimals is ignored', keys: ['1', '.', '2'], decimals: 0, value: '12' },
    { name: '5 then "00"', keys: ['5', '00'], decimals: 0, value: '500' },
    { name: '"00" on an empty value', keys: ['00'], decimals: 0, value: '0' },
    { name: '"00" on "0"', keys: ['0', '00'], decimals: 0, value: '0' },
    { name: '0 then 7', keys: ['0', '7'], decimals: 0, value: '7' },
    { name: 'a tenth digit is ignored', keys: ['1', '2', '3', '4', '5', '6', '7', '8', '9', '1'], decimals: 0, value: '123456789' },
    {
      name: 'the point does not count towards the nine',
      keys: ['1', '2', '3', '4', '5', '6', '7', '8', '.', '9', '1'],
      decimals: 2,
      value: '12345678.9',
    },
    { name: '"00" with room for one more digit adds one zero', keys: ['1', '2', '3', '4', '5', '6', '7', '8', '00'], decimals: 0, value: '123456780' },
    { name: 'delete removes the last character', keys: ['1', '.', '5', 'del', 'del'], decimals: 2, value: '1' },
    { name: 'delete on an empty value', keys: ['del'], decimals: 0, value: '' },
  ])('$name gives "$value"', ({ keys, decimals, value }) => {
    expect(typed(keys, decimals)).toBe(value);
  });
});

describe('M-Pesa codes', () => {
  test.each([
    { text: 'TKL4XQ2M9P', code: true },
    { text: '  tkl4xq2m9p ', code: true },
    { text: 'ABCDEFGHIJ', code: true },
    { text: '1234567890', code: false },
    { text: 'TKL4XQ2M9', code: false },
    { text: 'TKL4XQ2M9PX', code: false },
    { text: 'TKL4 XQ2M9', code: false },
    { text: 'TKL4-XQ2M9', code: false },
    { text: '', code: false },
  ])('"$text" is a code: $code', ({ text, code }) => {
    expect(isMpesaCode(text)).toBe(code);
  });
});
