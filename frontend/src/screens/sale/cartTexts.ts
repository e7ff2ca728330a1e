// The texts of the cart panel: its total rows and the details under each line. Priced records are read field
// by field, as the pricing answer carries more than the panel uses.
import { formatMoney, formatQuantity, packageItemLabel, type PackageItem } from '../../lib/format';

type Fields = { readonly [field: string]: unknown };

/** One row above the total: a label and its value; positive rows are shown in the positive colour. */
export interface TotalRow {
  label: string;
  value: string;
  positive?: boolean;
}

function cents(record: Fields | null | undefined, field: string): number {
  const value = record?.[field];
  return typeof value === 'number' ? value : 0;
}

function text(record: Fields | null | undefined, field: string): string | null {
  const value = record?.[field];
  return typeof value === 'string' ? value : null;
}

function minus(amount: number): string {
  return formatMoney(-amount);
}

const pointsFormat = new Intl.NumberFormat('en-KE');

export function formatPoints(points: number): string {
  return pointsFormat.format(points);
}

export interface TotalsInput {
  /** The priced cart, or null before any pricing. */
  priced: Fields | null;
  pointsEstimate: number | null;
  itemCountText: string;
  Noun: string;
  saleDiscountReason: string | null;
  treatDescription: string | null;
  hasCustomer: boolean;
}

export function totalRows(input: TotalsInput): TotalRow[] {
  const priced = input.priced;
  const rows: TotalRow[] = [
    { label: `Subtotal, ${input.itemCountText}`, value: formatMoney(cents(priced, 'subtotal_cents')) },
  ];
  const offers = cents(priced, 'offer_discount_cents');
  if (offers > 0) rows.push({ label: 'Offers', value: minus(offers), positive: true });
  const promotions = Array.isArray(priced?.promotions) ? (priced.promotions as Fields[]) : [];
  for (const promotion of promotions) {
    const off = cents(promotion, 'discount_cents');
    if (off > 0) rows.push({ label: text(promotion, 'name') ?? '', value: minus(off) });
  }
  const treat = cents(priced, 'treat_discount_cents');
  const discounts = cents(priced, 'staff_discount_cents') + cents(priced, 'reward_discount_cents') - treat;
  if (discounts > 0) rows.push({ label: 'Discounts and rewards', value: minus(discounts) });
  if (input.treatDescription !== null) {
    rows.push({ label: `Birthday treat: ${input.treatDescription}`, value: minus(treat), positive: true });
  }
  const saleDiscount = cents(priced, 'sale_discount_cents');
  if (saleDiscount > 0) {
    const reason = input.saleDiscountReason === null ? '' : ` (${input.saleDiscountReason})`;
    rows.push({ label: `${input.Noun} discount${reason}`, value: minus(saleDiscount) });
  }
  const tax = priced?.tax_cents;
  if (typeof tax === 'number' && tax > 0) {
    rows.push({ label: priced?.prices_include_tax === true ? 'VAT included' : 'VAT', value: formatMoney(tax) });
  }
  if (input.hasCustomer && input.pointsEstimate !== null) {
    rows.push({ label: 'Points', value: `About ${formatPoints(input.pointsEstimate)} points`, positive: true });
  }
  return rows;
}

export interface LineDetailInput {
  /** The priced line, or null until priced. */
  priced: Fields | null;
  /** The line's shown quantity as the store gives it. */
  quantity: string;
  unitLabel: string | null;
  weighed: boolean;
  amountCents: number | null;
  ageChecked: boolean;
  noLongerSold: boolean;
  priceChanged: boolean;
}

/** The detail texts under a cart line, first the quantity and price, then one text per fact that applies. */
export function lineDetails(input: LineDetailInput): string[] {
  const priced = input.priced;
  const unit = input.unitLabel ?? text(priced, 'unit_symbol');
  const unitPrice = priced === null ? '…' : formatMoney(cents(priced, 'unit_price_cents'));
  let head = `${formatQuantity(input.quantity)}${unit ? ` ${unit}` : ''} × ${unitPrice} `;
  if (input.weighed) head += '· Weighed';
  else if (input.amountCents !== null) head += `· ${formatMoney(input.amountCents)} worth`;
  const details = [head.trimEnd()];
  const contents = Array.isArray(priced?.package_items) ? (priced.package_items as PackageItem[]) : [];
  for (const part of contents) details.push(packageItemLabel(part, input.quantity));
  const offer = cents(priced, 'offer_discount_cents');
  if (offer > 0) details.push(`Offer ${minus(offer)}`);
  const promotion = cents(priced, 'promotion_discount_cents');
  if (promotion > 0) details.push(`Promotion ${minus(promotion)}`);
  const staff = cents(priced, 'staff_discount_cents');
  if (staff > 0) {
    const reason = text(priced, 'discount_reason');
    details.push(`Discount${reason ? ` (${reason})` : ''} ${minus(staff)}`);
  }
  if (priced?.membership_covered === true) details.push('Covered by membership');
  if (priced?.age_restricted === true && input.ageChecked) details.push('Age checked');
  const reward = cents(priced, 'reward_discount_cents');
  if (reward > 0) details.push(`Reward ${minus(reward)}`);
  if (input.noLongerSold) details.push('No longer sold');
  else if (input.priceChanged) details.push('Price changed since it was suspended');
  return details;
}

/** "2 × KES 10" for a bottle-deposit line; "…" for the price until priced. */
export function depositDetail(quantity: string, priced: Fields | null): string {
  const price = priced === null ? '…' : formatMoney(cents(priced, 'unit_price_cents'));
  return `${formatQuantity(quantity)} × ${price}`;
}

/** A line's name: the priced name, else a custom line's own name, else "Item". */
export function lineName(priced: Fields | null, item: Fields): string {
  return text(priced, 'name') ?? text(item, 'name') ?? 'Item';
}

/** The charged amount of a priced line; empty until priced. */
export function chargedText(priced: Fields | null): string {
  return priced === null ? '' : formatMoney(cents(priced, 'charged_cents'));
}
