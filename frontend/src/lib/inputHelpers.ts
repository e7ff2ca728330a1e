// Small input pieces the touch screens share: the number pad's typing rules, arrow keys over a group of
// choices, and the check of an M-Pesa code typed by staff.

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

const ARROW_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

/**
 * Key handler of a container of choices with the given role ("radio" or "tab"): the arrow keys, Home and End
 * move the focus to another enabled choice and choose it.
 */
export function chooseWithArrows(event: KeyboardEvent, role: string): void {
  if (!ARROW_KEYS.has(event.key)) return;
  const container = event.currentTarget as HTMLElement | null;
  if (!container) return;
  const items = Array.from(container.querySelectorAll<HTMLElement>(`[role="${role}"]`)).filter(
    (item) => !(item as HTMLButtonElement).disabled && item.getAttribute('aria-disabled') !== 'true',
  );
  if (items.length === 0) return;
  event.preventDefault();
  const current = items.findIndex((item) => item === document.activeElement);
  const last = items.length - 1;
  let target: number;
  switch (event.key) {
    case 'Home':
      target = 0;
      break;
    case 'End':
      target = last;
      break;
    case 'ArrowLeft':
    case 'ArrowUp':
      target = current <= 0 ? last : current - 1;
      break;
    default:
      target = current === -1 || current === last ? 0 : current + 1;
  }
  items[target].focus();
  items[target].click();
}

/** Ten letters and digits with at least one letter, once trimmed and in capitals. */
export function isMpesaCode(text: string): boolean {
  const code = text.trim().toUpperCase();
  return /^[A-Z0-9]{10}$/.test(code) && /[A-Z]/.test(code);
}
