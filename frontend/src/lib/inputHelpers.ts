// Small input pieces the touch screens share: the number pad's typing rules and the check of an M-Pesa code
// typed by staff.

/** The value after pressing a digit key: capped at `decimals` digits after the point and `maxLength` digits. */
export function pressDigit(value: string, digit: string, decimals: number, maxLength: number): string {
  const point = value.indexOf('.');
  if (point !== -1 && value.length - point - 1 >= decimals) return value;
  if (value.replace('.', '').length >= maxLength) return value;
  return value === '0' ? digit : value + digit;
}

/** "00" is "0" pressed twice under the same rules. */
export function pressDoubleZero(value: string, decimals: number, maxLength: number): string {
  return pressDigit(pressDigit(value, '0', decimals, maxLength), '0', decimals, maxLength);
}

export function pressPoint(value: string, decimals: number): string {
  if (decimals <= 0 || value.includes('.')) return value;
  return value === '' ? '0.' : value + '.';
}

export function pressDelete(value: string): string {
  return value.slice(0, -1);
}

/** A field that takes typed text. */
export function isTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image', 'hidden'].includes(
    target.type,
  );
}

/** Ten letters and digits with at least one letter, once trimmed and in capitals. */
export function isMpesaCode(text: string): boolean {
  const code = text.trim().toUpperCase();
  return /^[A-Z0-9]{10}$/.test(code) && /[A-Z]/.test(code);
}
