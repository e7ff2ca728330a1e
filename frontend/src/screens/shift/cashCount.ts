// Counting the cash in the drawer: the shilling notes and coins, and what a count adds up to.
import { parseAmount } from '../../lib/format';

export interface Denomination {
  key: string;
  cents: number;
  label: string;
  kind: 'note' | 'coin';
}

export const cashDenominations: readonly Denomination[] = [
  { key: '1000', cents: 100000, label: '1,000', kind: 'note' },
  { key: '500', cents: 50000, label: '500', kind: 'note' },
  { key: '200', cents: 20000, label: '200', kind: 'note' },
  { key: '100', cents: 10000, label: '100', kind: 'note' },
  { key: '50', cents: 5000, label: '50', kind: 'note' },
  { key: '40', cents: 4000, label: '40', kind: 'coin' },
  { key: '20', cents: 2000, label: '20', kind: 'coin' },
  { key: '10', cents: 1000, label: '10', kind: 'coin' },
  { key: '5', cents: 500, label: '5', kind: 'coin' },
  { key: '1', cents: 100, label: '1', kind: 'coin' },
];

export const MAX_PIECES = 99999;

export type Breakdown = Record<string, number>;

/** Pieces from what was typed in a pieces box: its digits alone, capped. */
export function piecesFromText(text: string): number {
  const digits = text.replace(/\D/g, '');
  if (digits === '') return 0;
  return Math.min(MAX_PIECES, Number(digits));
}

/** The total and breakdown of a count by pieces; the breakdown holds only keys counted, or is null. */
export function countByPieces(pieces: Readonly<Record<string, number>>): { totalCents: number; breakdown: Breakdown | null } {
  let totalCents = 0;
  const breakdown: Breakdown = {};
  for (const { key, cents } of cashDenominations) {
    const count = pieces[key] ?? 0;
    if (count <= 0) continue;
    totalCents += cents * count;
    breakdown[key] = count;
  }
  return { totalCents, breakdown: Object.keys(breakdown).length === 0 ? null : breakdown };
}

/** A typed total: its cents, or 0 when it is no amount. */
export function countByTotal(text: string): number {
  return parseAmount(text) ?? 0;
}
