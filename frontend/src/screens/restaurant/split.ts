// The groups of lines a split sends, by dish or by seat, the seats of a bill and the number of equal parts.
import type { TabLineView } from '../../lib/restaurantRecords';
import { wholeNumber } from './billMenu';

export const MAX_EQUAL_PARTS = 50;

/** The distinct seats of the lines, low to high; lines without a seat left out. */
export function billSeats(lines: readonly Pick<TabLineView, 'seat'>[]): number[] {
  const seats = new Set<number>();
  for (const line of lines) if (line.seat !== null && line.seat !== undefined) seats.add(line.seat);
  return [...seats].sort((a, b) => a - b);
}

export function guestOf(assignments: ReadonlyMap<string, number>, lineUuid: string): number {
  return assignments.get(lineUuid) ?? 1;
}

/**
 * One group per guest from 2 to `guestCount` that has lines, in the bill's line order. Guest 1's lines and
 * lines given to a guest above the count stay on the bill.
 */
export function dishSplitGroups(
  lines: readonly Pick<TabLineView, 'uuid'>[],
  assignments: ReadonlyMap<string, number>,
  guestCount: number,
): string[][] {
  const groups: string[][] = [];
  for (let guest = 2; guest <= guestCount; guest++) {
    const group = lines.filter((line) => guestOf(assignments, line.uuid) === guest).map((line) => line.uuid);
    if (group.length > 0) groups.push(group);
  }
  return groups;
}

/** One group per seat after the lowest; the lowest seat's lines and unseated lines stay on the bill. */
export function seatSplitGroups(lines: readonly Pick<TabLineView, 'uuid' | 'seat'>[]): string[][] {
  return billSeats(lines)
    .slice(1)
    .map((seat) => lines.filter((line) => line.seat === seat).map((line) => line.uuid));
}

/** The typed number of equal parts, held between 0 and 50. */
export function equalParts(text: string): number {
  return Math.min(MAX_EQUAL_PARTS, Math.max(0, wholeNumber(text)));
}
