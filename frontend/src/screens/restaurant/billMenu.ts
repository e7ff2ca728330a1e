// What the bill menu derives from the floor and the bill: free tables, the other open bills, whether any dish
// was sent, a phone number shown with all but its last three digits hidden, and the guests text read back.
import type { RestaurantView, TableView, TabSummary, TabView } from '../../lib/restaurantRecords';

export interface FreeTable {
  table: TableView;
  planName: string;
}

export function freeTables(view: Pick<RestaurantView, 'floor_plans'> | null): FreeTable[] {
  return (view?.floor_plans ?? []).flatMap((plan) =>
    plan.tables.filter((table) => table.tab === null).map((table) => ({ table, planName: plan.name })),
  );
}

export function otherBills(openBills: readonly TabSummary[], saleUuid: string): TabSummary[] {
  return openBills.filter((tab) => tab.sale_uuid !== saleUuid);
}

export function anyLineSent(bill: Pick<TabView, 'lines'>): boolean {
  return bill.lines.some((line) => line.sent_at !== null);
}

/** "*********789": one star for each digit but the last three; three digits or fewer give "***". */
export function maskedPhone(text: string): string {
  const digits = text.replace(/\D/g, '');
  if (digits.length <= 3) return '***';
  return '*'.repeat(digits.length - 3) + digits.slice(-3);
}

/** A typed whole number; anything else counts as 0. */
export function wholeNumber(text: string): number {
  const trimmed = text.trim();
  return /^\d+$/.test(trimmed) ? Number.parseInt(trimmed, 10) : 0;
}
