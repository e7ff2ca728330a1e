// What the sign-in screen derives from the list of staff: who is shown, in which order, and who is locked.
import { formatTime } from '../../lib/format';

/** One entry of "staff_for_sign_in". */
export interface StaffForSignIn {
  staff_uuid: string;
  name: string;
  role: string;
  has_pin: boolean;
  last_signed_in_at: number | null;
  locked_until: number | null;
  locked_until_manager: boolean;
}

/** More staff than this and the screen offers a search. */
export const SEARCH_FROM = 13;

/** The lock's sentence at `now`, or null when the member may sign in. */
export function lockText(entry: StaffForSignIn, now: number): string | null {
  if (entry.locked_until_manager) return 'Locked after too many wrong PINs.';
  if (entry.locked_until !== null && entry.locked_until > now) return `Locked until ${formatTime(entry.locked_until)}.`;
  return null;
}

/** The entries matching the search, with the member whose session is locked first. */
export function shownStaff(
  staff: readonly StaffForSignIn[],
  search: string,
  lockedStaffUuid: string | null,
): StaffForSignIn[] {
  const needle = search.trim().toLowerCase();
  const matching = needle === '' ? [...staff] : staff.filter((entry) => entry.name.toLowerCase().includes(needle));
  if (lockedStaffUuid === null) return matching;
  const first = matching.filter((entry) => entry.staff_uuid === lockedStaffUuid);
  return [...first, ...matching.filter((entry) => entry.staff_uuid !== lockedStaffUuid)];
}

/** The note under a member's name in the list. */
export function staffNote(entry: StaffForSignIn, now: number, online: boolean): string | null {
  if (lockText(entry, now) !== null) return 'Locked';
  if (!entry.has_pin) return online ? 'Uses the merchant app PIN' : 'Needs the internet to sign in';
  return null;
}
