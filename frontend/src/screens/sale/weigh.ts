// The weigh dialog's rules: what the weight on the scale costs, the stamp warning and the typed-weight check.
import { isValidQuantityInput, parseQuantity } from '../../lib/format';

/** The answer of "read_scale_weight"; the fields the dialog reads. */
export interface ScaleReading {
  reading_uuid: string;
  quantity: string;
  unit_symbol: string;
  net: boolean;
  stamp: { status: string; expired_on?: string | null; expires_on?: string | null };
  [field: string]: unknown;
}

/** Cents of a weight at a price per unit, rounded to whole cents with halves up. */
export function weighedAmountCents(quantity: string, priceCents: number): number {
  const milli = parseQuantity(quantity);
  return Math.floor((milli * priceCents + 500) / 1000);
}

export function stampWarning(reading: ScaleReading | null): string | null {
  const stamp = reading?.stamp;
  if (stamp?.status === 'expired') return `Weights and Measures stamp expired on ${stamp.expired_on ?? ''}.`;
  if (stamp?.status === 'due_soon') return `Weights and Measures stamp expires on ${stamp.expires_on ?? ''}.`;
  return null;
}

/** Thousandths of a typed weight, or null when it is not 1 to 6 digits with up to three decimals above 0. */
export function typedWeight(text: string): number | null {
  return isValidQuantityInput(text, true) ? parseQuantity(text) : null;
}

export function typedWeightError(unitSymbol: string): string {
  return `Type the weight in ${unitSymbol}, up to three decimals.`;
}
