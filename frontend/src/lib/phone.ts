// Phone numbers as a cashier types them, in the one form the till core stores and searches by.

/** The stored form of a typed number (digits only, Kenyan numbers with "254" in front), or null when not valid. */
export function normalisePhone(typed: string): string | null {
  let digits = typed.replace(/[^0-9]/g, '');
  if (digits.length === 10 && digits.startsWith('0')) digits = '254' + digits.slice(1);
  else if (digits.length === 9 && (digits.startsWith('7') || digits.startsWith('1'))) digits = '254' + digits;
  return digits.length >= 9 && digits.length <= 15 ? digits : null;
}

/** A Kenyan number as "0712 345 678"; anything else as it was typed. */
export function phoneForDisplay(typed: string): string {
  const digits = normalisePhone(typed);
  if (digits === null || digits.length !== 12 || !digits.startsWith('254')) return typed;
  const local = '0' + digits.slice(3);
  return `${local.slice(0, 4)} ${local.slice(4, 7)} ${local.slice(7)}`;
}
