// @vitest-environment jsdom
// The kitchen tickets page on a scripted till: its lists, the chosen ticket's preview and the four actions with
// their reloads and the manager's approval for a dismissal.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { restaurantStore } from '../../lib/restaurant.svelte';
import { NOON, refusedWith, restaurantView, RestaurantTill, tabTicket, tabView } from '../../lib/restaurant.fixture';
import type { RestaurantView, TabView } from '../../lib/restaurantRecords';
import KitchenTicketsPage from './KitchenTicketsPage.svelte';

const VOID = 'tenant.pos.sent_lines.void';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function section(heading: string): HTMLElement | null {
  const found = Array.from(document.querySelectorAll('section h3')).find((h) => text(h) === heading);
  return found?.closest('section') ?? null;
}

function entries(heading: string): string[] {
  return Array.from(section(heading)?.querySelectorAll('li') ?? []).map(text);
}

async function press(name: string, within: ParentNode): Promise<void> {
  const found = Array.from(within.querySelectorAll('button')).find((b) => text(b) === name);
  if (!found) throw new Error(`no button ${name}`);
  found.click();
  await settle();
}

function preview(): Element | null {
  return document.querySelector('pre[role="region"]');
}

const stuck = tabTicket({ uuid: 'screen-1', station_name: 'Bar', ticket_number: 3, printed_at: null, screen: { output: 'screen', state: 'not_shown', error: 'no answer' }, preview: 'BAR 3' });
const unprinted = tabTicket({ uuid: 'print-1', ticket_number: null, printed_at: null, print_error: 'paper out', preview: 'GRILL' });

async function showPage(view: Partial<RestaurantView>, bill: TabView | null = null): Promise<void> {
  restaurantStore.view = restaurantView(view);
  till.answers.restaurant_view = restaurantStore.view;
  restaurantStore.bill = bill;
  if (bill !== null) till.answers.tab = bill;
  shown = mount(KitchenTicketsPage, { target: document.body, props: { onclose: () => (closed += 1) } });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  closed = 0;
  till = new RestaurantTill({ reservations_view: { reservations: [] }, waitlist_view: { entries: [] } });
  appStore.session = staffSession();
});

afterEach(() => {
  approvalsStore.manager?.resolve(null);
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.view = null;
  restaurantStore.bill = null;
  appStore.session = null;
  till.close();
  vi.useRealTimers();
});

describe('the lists', () => {
  test('nothing to attend and no bill: every ticket printed, no screen section, no bill section', async () => {
    await showPage({});
    expect(Array.from(document.querySelectorAll('section h3')).map(text)).toEqual(['Not printed']);
    expect(text(section('Not printed'))).toContain('Every ticket printed.');
    expect(preview()).toBeNull();
  });

  test('tickets needing attention with their actions; the first not on a screen is chosen', async () => {
    await showPage({ tickets_not_on_screen: [stuck], tickets_not_printed: [unprinted] });
    expect(entries('Not on the kitchen screen')).toEqual(['Bar · T4 Order · ticket 3 · Not on the Bar screen Try again Dismiss']);
    expect(entries('Not printed')).toEqual(['Grill · T4 Order · ticket – · Not printed: paper out Print again Dismiss']);
    expect(preview()?.getAttribute('aria-label')).toBe('Ticket 3');
    expect(section('Not on the kitchen screen')?.querySelector('[aria-current="true"]')).not.toBeNull();
    section('Not printed')!.querySelector<HTMLButtonElement>('.entry')!.click();
    await settle();
    expect(preview()?.textContent).toBe('GRILL');
    expect(preview()?.getAttribute('aria-label')).toBe('Ticket ');
  });

  test('the bill\'s tickets, reprint only for a station\'s ticket that is not a VOID; none sent says so', async () => {
    const tickets = [
      tabTicket({ uuid: 't1', ticket_number: 1, sent_at: NOON + 5 * 60_000, printed_at: NOON + 5 * 60_000 }),
      tabTicket({ uuid: 't2', kind: 'void', ticket_number: 2 }),
      tabTicket({ uuid: 't3', station_name: null, ticket_number: null }),
    ];
    await showPage({}, tabView({ tickets }));
    expect(entries('T4')).toEqual([
      'Grill · Order 1 12:05 · Printed 12:05 Reprint',
      'Grill · VOID 2 12:00 · Printed 12:00',
      'No station · Order 12:00 · Printed 12:00',
    ]);
    if (shown) unmount(shown);
    await showPage({}, tabView());
    expect(text(section('T4'))).toContain('Nothing sent yet.');
  });

  test('the close button calls back', async () => {
    await showPage({});
    await press('', document.querySelector('[role="dialog"] header')!);
    expect(closed).toBe(1);
  });
});

describe('the actions', () => {
  test('"Try again" retries, takes the answered ticket and reloads the view and the bill', async () => {
    till.answers.retry_ticket = tabTicket({ uuid: 'screen-1', preview: 'BAR 3 AGAIN', ticket_number: 3 });
    await showPage({ tickets_not_on_screen: [stuck] }, tabView());
    till.answers.restaurant_view = restaurantView();
    const before = till.commands().length;
    await press('Try again', section('Not on the kitchen screen')!);
    expect(till.commands().slice(before).sort()).toEqual(['reservations_view', 'restaurant_view', 'retry_ticket', 'tab', 'waitlist_view']);
    expect(till.argsOf('retry_ticket')).toEqual({ ticketUuid: 'screen-1' });
    expect(section('Not on the kitchen screen')).toBeNull();
    expect(preview()?.textContent).toBe('BAR 3 AGAIN');
  });

  test('"Reprint" adds the reprint ticket and shows it; a failure shows its text', async () => {
    till.answers.reprint_ticket = tabTicket({ uuid: 'reprint-1', kind: 'reprint', ticket_number: 9, preview: 'REPRINT' });
    await showPage({}, tabView({ tickets: [tabTicket()] }));
    await press('Reprint', section('T4')!);
    expect(till.argsOf('reprint_ticket')).toMatchObject({ ticketUuid: 'ticket-1' });
    expect(preview()?.textContent).toBe('REPRINT');
    till.answers.reprint_ticket = refusedWith('printer_offline');
    await press('Reprint', section('T4')!);
    expect(document.querySelector('[role="alert"]')).not.toBeNull();
  });

  test('a waiter without the right asks a manager to dismiss; cancelling sends nothing but reloads', async () => {
    till.answers.dismiss_ticket = null;
    await showPage({ tickets_not_printed: [unprinted] }, tabView());
    await press('Dismiss', section('Not printed')!);
    expect(approvalsStore.manager).toMatchObject({ permission: VOID, reason: 'Dismiss the Grill ticket for T4.' });
    expect(section('Not printed')!.querySelector<HTMLButtonElement>('.btn')!.disabled).toBe(true);
    const before = till.count('restaurant_view');
    approvalsStore.manager!.resolve(null);
    await settle();
    expect(till.count('dismiss_ticket')).toBe(0);
    expect(till.count('restaurant_view')).toBe(before + 1);

    const approval = { staff_uuid: 'staff-manager' } as unknown as Approval;
    await press('Dismiss', section('Not printed')!);
    approvalsStore.manager!.resolve(approval);
    await settle();
    expect(till.argsOf('dismiss_ticket')).toMatchObject({ ticketUuid: 'print-1', approval });
  });

  test('a waiter with the right dismisses without an approval', async () => {
    appStore.session = staffSession({ permissions: [VOID] });
    till.answers.dismiss_ticket = null;
    await showPage({ tickets_not_printed: [tabTicket({ uuid: 'x', station_name: null, printed_at: null })] });
    await press('Dismiss', section('Not printed')!);
    expect(approvalsStore.manager).toBeNull();
    expect(till.argsOf('dismiss_ticket')).toMatchObject({ ticketUuid: 'x', approval: null });
  });
});
