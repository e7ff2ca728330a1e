// The scale barcode section's texts: the formats the back office sent and a tested label barcode.
import { formatMoney, formatQuantity } from '../../lib/format';

export interface ScaleBarcodeFormat {
  uuid: string;
  name: string;
  prefix: string;
  item_code_length: number;
  value_length: number;
  value_type: string;
  value_decimals: number;
  has_value_check_digit: boolean;
}

/** The answer of "lookup_code", tagged by `match`. */
export interface CodeLookup {
  match: string;
  name?: string;
  quantity?: string | null;
  embedded_price_cents?: number | null;
  matched_by?: string;
  code?: string;
  [field: string]: unknown;
}

export function valueText(format: ScaleBarcodeFormat): string {
  const kind = format.value_type === 'weight' ? 'Weight' : 'Price';
  const check = format.has_value_check_digit ? ', with check digit' : '';
  return `${kind}, ${format.value_length} digits, ${format.value_decimals} decimals${check}`;
}

export function lookupText(answer: CodeLookup): string {
  switch (answer.match) {
    case 'item': {
      let text = answer.name ?? '';
      if (answer.quantity != null) text += `: ${formatQuantity(answer.quantity)} kg`;
      if (answer.embedded_price_cents != null) text += `: ${formatMoney(answer.embedded_price_cents)}`;
      return `${text} (matched by ${(answer.matched_by ?? '').replaceAll('_', ' ')})`;
    }
    case 'bad_check_digit':
      return "That barcode's check digit is wrong.";
    case 'not_sold_by_weight':
      return 'That item is not sold by weight.';
    default:
      return `No item with barcode ${answer.code ?? ''}.`;
  }
}
