import { describe, expect, test } from 'vitest';
import { codeAsTyped } from './mpesa';

describe('the M-Pesa code field', () => {
  test.each([
    { name: 'a blank typed first', typed: ' ', kept: '' },
    { name: 'a code after blanks, pasted', typed: '  tkl4xq2m9p ', kept: 'tkl4xq2m9p' },
    { name: 'an eleventh character', typed: 'TKL4XQ2M9PX', kept: 'TKL4XQ2M9P' },
    { name: 'a blank inside', typed: 'TKL4 XQ2M9P', kept: 'TKL4 XQ2M9' },
  ])('$name keeps "$kept"', ({ typed, kept }) => {
    expect(codeAsTyped(typed)).toBe(kept);
  });
});
