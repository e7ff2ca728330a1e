// A party on the waitlist as the bookings screens get it, with every action allowed.
import { waitlistEntry } from '../../lib/restaurant.fixture';
import type { WaitingParty } from './bookings';

export function waitingParty(fields: Partial<WaitingParty> & Pick<WaitingParty, 'added_at'>): WaitingParty {
  return {
    ...waitlistEntry(),
    status: 'waiting',
    quoted_wait_minutes: null,
    waiting_to_send: false,
    notice_waiting_to_send: false,
    next_notice_at: null,
    phone: null,
    can_notify: true,
    can_seat: true,
    can_remove: true,
    ...fields,
  };
}
