// How the till shows values to people, and how it reads what a cashier types.
// Money is integer cents, percentages basis points, quantities thousandths ("milli") or the core's
// wire text with three decimals; times are milliseconds since 1970 shown in Nairobi time.

/** The minus sign shown before negative money and amounts; wire quantities keep the hyphen. */
const MINUS = '\u2212';

const LOCALE = 'en-KE';
const ZONE = 'Africa/Nairobi';

export type Noun = 'sale' | 'visit';

/** A part of a package as a catalogue item lists it: `quantity` units per package. */
export interface PackageItem {
  readonly name: string;
  readonly quantity: number;
}

function groupDigits(whole: number): string {
  return whole.toFixed(0).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export function formatAmount(cents: number): string {
  const rounded = Math.round(cents);
  const abs = Math.abs(rounded);
  const rest = abs % 100;
  let text = groupDigits(Math.floor(abs / 100));
  if (rest !== 0) text += '.' + String(rest).padStart(2, '0');
  return rounded < 0 ? MINUS + text : text;
}

export function formatMoney(cents: number): string {
  const rounded = Math.round(cents);
  return rounded < 0 ? `${MINUS}KES ${formatAmount(-rounded)}` : `KES ${formatAmount(rounded)}`;
}

/** Cents of a typed amount ("KES 1,234.5", "12.", "1 000"), or null when it is not an amount. */
export function parseAmount(text: string): number | null {
  const bare = text.replace(/[,\s]/g, '').replace(/^kes/i, '');
  const match = /^(\d+)(?:\.(\d{0,2}))?$/.exec(bare);
  if (!match) return null;
  return Number(match[1]) * 100 + Number((match[2] ?? '').padEnd(2, '0'));
}

/**
 * Thousandths of a quantity given as text ("1.500", "-2") or as a number of units. Decimals beyond
 * the third are cut off; text that is not a decimal number gives NaN (callers validate typed text).
 */
export function parseQuantity(value: string | number): number {
  let text = (typeof value === 'number' ? String(value) : value).trim();
  const negative = text.startsWith('-');
  if (negative) text = text.slice(1);
  const match = /^(\d*)(?:\.(\d*))?$/.exec(text);
  if (!match) return Number.NaN;
  const milli = Number(match[1] || '0') * 1000 + Number((match[2] ?? '').slice(0, 3).padEnd(3, '0'));
  return negative && milli !== 0 ? -milli : milli;
}

/** The wire form the till core takes: three decimals, a hyphen when negative. */
export function quantityFromMilli(milli: number): string {
  const rounded = Math.round(milli);
  const abs = Math.abs(rounded);
  const text = `${Math.floor(abs / 1000)}.${String(abs % 1000).padStart(3, '0')}`;
  return rounded < 0 ? '-' + text : text;
}

export function formatQuantity(value: string | number): string {
  const milli = parseQuantity(value);
  const abs = Math.abs(milli);
  const decimals = String(abs % 1000).padStart(3, '0').replace(/0+$/, '');
  const text = groupDigits(Math.floor(abs / 1000)) + (decimals ? '.' + decimals : '');
  return milli < 0 ? MINUS + text : text;
}

/** "3 × Soda" for a package part on a line, or the name alone when the line holds exactly one unit of it. */
export function packageItemLabel(item: PackageItem, lineQuantity: string | number = 1): string {
  const total = item.quantity * parseQuantity(lineQuantity);
  if (total === 1000) return item.name;
  return `${formatQuantity(quantityFromMilli(total))} \u00d7 ${item.name}`;
}

export function packageContents(items: readonly PackageItem[] | null | undefined): string {
  return items ? items.map((item) => packageItemLabel(item, 1)).join(', ') : '';
}

/** Whether a typed quantity may be taken: up to six whole digits, three decimals when allowed, above 0. */
export function isValidQuantityInput(text: string, allowDecimals: boolean): boolean {
  if (allowDecimals) return /^\d{1,6}(?:\.\d{1,3})?$/.test(text) && parseQuantity(text) > 0;
  return /^\d{1,6}$/.test(text) && Number(text) > 0;
}

const clockFormat = new Intl.DateTimeFormat(LOCALE, {
  timeZone: ZONE,
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});
const shortDateFormat = new Intl.DateTimeFormat(LOCALE, { timeZone: ZONE, day: 'numeric', month: 'short' });
const fullDateFormat = new Intl.DateTimeFormat(LOCALE, {
  timeZone: ZONE,
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
});

function part(parts: Intl.DateTimeFormatPart[], type: Intl.DateTimeFormatPartTypes): string {
  return parts.find((p) => p.type === type)?.value ?? '';
}

/** "14:05": hours and minutes on the 24-hour clock in Nairobi. */
export function formatTime(ms: number): string {
  const parts = clockFormat.formatToParts(ms);
  return `${part(parts, 'hour')}:${part(parts, 'minute')}`;
}

function localDate(ms: number): string {
  const parts = fullDateFormat.formatToParts(ms);
  return `${part(parts, 'year')}-${part(parts, 'month')}-${part(parts, 'day')}`;
}

/** The clock time alone on the same local day as `now` (year included), else "5 Mar, 14:05". */
export function formatDayTime(ms: number, now: number = Date.now()): string {
  if (localDate(ms) === localDate(now)) return formatTime(ms);
  return `${shortDateFormat.format(ms)}, ${formatTime(ms)}`;
}

export function formatAgo(ms: number, now: number = Date.now()): string {
  const minutes = Math.max(0, Math.round((now - ms) / 60000));
  if (minutes < 1) return 'just now';
  if (minutes < 60) return minutes === 1 ? '1 minute ago' : `${minutes} minutes ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return hours === 1 ? '1 hour ago' : `${hours} hours ago`;
  return `${Math.round(hours / 24)} days ago`;
}

const countFormat = new Intl.NumberFormat(LOCALE);

export function formatCount(count: number, singular: string, plural: string = singular + 's'): string {
  return `${countFormat.format(count)} ${count === 1 ? singular : plural}`;
}

/** One or two upper-case characters for an avatar; words without digits are preferred ("Till 2" gives "TI"). */
export function initials(name: string): string {
  const runs = name.match(/[\p{L}\p{N}]+/gu) ?? [];
  const wordRuns = runs.filter((run) => !/\p{N}/u.test(run));
  const chosen = wordRuns.length > 0 ? wordRuns : runs;
  if (chosen.length === 0) return '?';
  if (chosen.length === 1) return Array.from(chosen[0]).slice(0, 2).join('').toUpperCase();
  const first = Array.from(chosen[0])[0];
  const last = Array.from(chosen[chosen.length - 1])[0];
  return (first + last).toUpperCase();
}

export function formatBytes(bytes: number): string {
  const gib = 1024 ** 3;
  if (bytes >= gib) return `${(bytes / gib).toFixed(1)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

/** Basis points of a typed percentage ("12,5", "12.5%", "100"), or null when it is not one from 0 to 100. */
export function parsePercent(text: string): number | null {
  let bare = text.trim();
  if (bare.endsWith('%')) bare = bare.slice(0, -1);
  const match = /^(\d{1,3})(?:[.,](\d{1,2}))?$/.exec(bare);
  if (!match) return null;
  const points = Number(match[1]) * 100 + Number((match[2] ?? '').padEnd(2, '0'));
  return points > 10000 ? null : points;
}

/** The business's word for its unit of work: "retail_wording" wins over "service_items". */
export function nounFor(capabilities: readonly string[] | null | undefined): Noun {
  if (capabilities?.includes('retail_wording')) return 'sale';
  if (capabilities?.includes('service_items')) return 'visit';
  return 'sale';
}

export function capitalise(text: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  return head.toUpperCase() + text.slice(head.length);
}

const roleWords: Readonly<Record<string, string>> = {
  merchant_owner: 'Owner',
  merchant_manager: 'Manager',
  cashier: 'Cashier',
  sales_agent: 'Sales agent',
};

export function roleLabel(code: string | null | undefined): string {
  const key = (code ?? '').trim().toLowerCase();
  if (key === '') return 'Staff';
  if (Object.hasOwn(roleWords, key)) return roleWords[key];
  return capitalise(key.replace(/^merchant_/, '').replaceAll('_', ' '));
}

// Wording read by the error texts. Module-wide: the app store sets the noun from the screen settings,
// the restaurant store sets whether bills are shared.
export let wordingNoun: Noun = 'sale';
export let sharedBillsOn = false;

export function setWordingNoun(noun: Noun): void {
  wordingNoun = noun;
}

export function setSharedBills(on: boolean): void {
  sharedBillsOn = on;
}

/** A number field of an error's detail; 0 when the field is missing or not a number. */
export function detailNumber(detail: Readonly<Record<string, unknown>> | null | undefined, field: string): number {
  const value = detail?.[field];
  return typeof value === 'number' ? value : 0;
}
