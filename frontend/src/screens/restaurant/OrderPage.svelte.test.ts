// @vitest-environment jsdom
// The order page on a scripted till: the bill's dishes by course and seat with their controls, picking dishes
// (sold out, options, the age question), quantity changes, sending with its summary, and the take-off dialog.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { restaurantStore } from '../../lib/restaurant.svelte';
import {
  dishOptions,
  NOON,
  optionGroup,
  refusedWith,
  restaurantView,
  RestaurantTill,
  sendResult,
  tabLine,
  tabTicket,
  tabView,
} from '../../lib/restaurant.fixture';
import type { DishEntry, TabView } from '../../lib/restaurantRecords';
import OrderPage from './OrderPage.svelte';

const VOID = 'tenant.pos.sent_lines.void';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;

function dish(name: string, fields: Partial<DishEntry> = {}): DishEntry {
  return { item_uuid: `item-${name.toLowerCase()}`, variant_uuid: null, name, price_cents: 50000, package_items: [], ...fields };
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function buttonNamed(name: string, within: ParentNode = document): HTMLButtonElement | undefined {
  return Array.from(within.querySelectorAll('button')).find((b) => text(b) === name || b.getAttribute('aria-label') === name);
}

async function press(name: string, within: ParentNode = document): Promise<void> {
  const found = buttonNamed(name, within);
  if (!found) throw new Error(`no button ${name}; there are ${Array.from(within.querySelectorAll('button')).map((b) => b.getAttribute('aria-label') ?? text(b))}`);
  found.click();
  await settle();
}

async function pick(name: string): Promise<void> {
  const tile = Array.from(document.querySelectorAll<HTMLButtonElement>('[aria-label="Dishes"] .choice-tile')).find(
    (t) => text(t.querySelector('.name')) === name,
  );
  if (!tile) throw new Error(`no dish ${name}`);
  tile.click();
  await settle();
}

function billPanel(): HTMLElement {
  return document.querySelector('[aria-label="Bill"]')!;
}

function lineButtons(): string[] {
  return Array.from(billPanel().querySelectorAll('.order-line > .bill-line')).map((b) => b.getAttribute('aria-label') ?? '');
}

function pageNotice(): string {
  return text(billPanel().querySelector('.notice .message'));
}

async function showPage(bill: TabView = tabView()): Promise<void> {
  restaurantStore.use(bill);
  restaurantStore.page = 'order';
  shown = mount(OrderPage, { target: document.body });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  till = new RestaurantTill({
    categories: [],
    all_items: [dish('Burger'), dish('Tusker')],
    dish_options: (args: { itemUuid: string }) => dishOptions({ item_uuid: args.itemUuid }),
    add_to_tab: tabView({ lines: [tabLine()] }),
    change_tab_line_quantity: tabView({ lines: [tabLine({ quantity: '2' })] }),
    send_tab: sendResult(),
    void_tab_line: tabView(),
    sign_out: null,
    restaurant_view: restaurantView(),
    reservations_view: { today: '', tomorrow: '', reservations: [] },
    waitlist_view: { entries: [] },
  });
  appStore.session = staffSession();
  appStore.quickSignIn = false;
  appStore.notices = [];
  appStore.useSettings(screenSettings({ capabilities: ['tables'] }));
  restaurantStore.view = restaurantView();
  restaurantStore.bill = null;
});

afterEach(() => {
  approvalsStore.confirmation?.resolve(false);
  approvalsStore.manager?.resolve(null);
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.view = null;
  restaurantStore.bill = null;
  appStore.session = null;
  appStore.notices = [];
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
});

describe('the bill', () => {
  test('an empty bill has no dishes and nothing to show or pay yet', async () => {
    await showPage();
    expect(text(billPanel())).toContain('No dishes yet');
    expect(buttonNamed('Bill')?.disabled).toBe(true);
    expect(buttonNamed('Pay')?.disabled).toBe(true);
    expect(buttonNamed('Send to kitchen')?.disabled).toBe(true);
  });

  test('the header names the place, waiter, guests and receipt, the booking notes and a payment hold', async () => {
    await showPage(
      tabView(
        {
          reservation: { reservation_uuid: 'r', reference: 'R1', guest_name: 'Amina', party_size: 4, occasion_label: null, birthday: true, allergies: '<b>nuts</b>', special_requests: null },
        },
        { payment_hold: 'Being paid on Till 2', edited_elsewhere: 'Updated on the web' },
      ),
    );
    expect(Array.from(billPanel().querySelectorAll('.bill-head > *')).map(text)).toEqual([
      'T4',
      'Wanjiru · 4 guests · T01-000001',
      'Occasion: Birthday',
      'Allergies: <b>nuts</b>',
      'Being paid on Till 2',
    ]);
    expect(billPanel().querySelector('.bill-head b')).toBeNull();
  });

  test('course headings only with several courses; within a course, seats none, 1, 2', async () => {
    const lines = [
      tabLine({ uuid: 'a', name: 'Two', seat: 2 }),
      tabLine({ uuid: 'b', name: 'None' }),
      tabLine({ uuid: 'c', name: 'One', seat: 1 }),
    ];
    await showPage(tabView({ lines }));
    expect(billPanel().querySelector('h3')).toBeNull();
    expect(lineButtons()).toEqual(['1 None, not sent', '1 One, not sent', '1 Two, not sent']);
    restaurantStore.use(tabView({ lines: [...lines, tabLine({ uuid: 'd', name: 'Cake', course: 2 })] }));
    flushSync();
    expect(Array.from(billPanel().querySelectorAll('h3')).map(text)).toEqual(['Course 1', 'Course 2']);
  });

  test('a sent dish has no minus, a dish of fixed quantity no control at all', async () => {
    await showPage(
      tabView({
        lines: [
          tabLine({ uuid: 'a', name: 'Fresh' }),
          tabLine({ uuid: 'b', name: 'Sent', sent_at: NOON - 1 }),
          tabLine({ uuid: 'c', name: 'Package', quantity_fixed: true }),
        ],
      }),
    );
    const controls = Array.from(billPanel().querySelectorAll('[role="group"][aria-label^="How many"]')).map((g) => [
      g.getAttribute('aria-label'),
      Array.from(g.querySelectorAll('button')).map((b) => b.getAttribute('aria-label')),
    ]);
    expect(controls).toEqual([
      ['How many Fresh', ['One less Fresh', 'One more Fresh']],
      ['How many Sent', ['One more Sent']],
    ]);
  });

  test('a dish shows its quantity, options, note and status; one added elsewhere since opening says so', async () => {
    await showPage(tabView());
    const later = tabLine({
      quantity: '1.5',
      unit_price_cents: 20000,
      total_cents: 35000,
      options: [
        { uuid: 'o1', modifier_uuid: 'm', name: 'Garlic', quantity: '1', charged_cents: 5000, station_name: null },
        { uuid: 'o2', modifier_uuid: 'm', name: 'No salt', quantity: '1', charged_cents: 0, station_name: null },
      ],
      note: '<script>x</script>',
      seat: 2,
      added_elsewhere_at: NOON + 1000,
    });
    restaurantStore.use(tabView({ lines: [later] }));
    flushSync();
    const details = Array.from(billPanel().querySelectorAll('.order-line .details > *')).map(text);
    expect(details).toEqual([
      '1.5 × KES 200',
      'Garlic · KES 50',
      'No salt',
      '<script>x</script>',
      'Added on another device · Not sent · Seat 2 · Grill',
    ]);
    expect(lineButtons()).toEqual(['1.5 Burger, added on another device, not sent']);
    expect(billPanel().querySelector('.details script')).toBeNull();
  });
});

describe('picking dishes', () => {
  test('a dish without options goes on the bill at once', async () => {
    await showPage();
    await pick('Burger');
    expect(till.argsOf('add_to_tab')).toMatchObject({
      saleUuid: 'sale-1',
      dishes: [{ item_uuid: 'item-burger', variant_uuid: null, quantity: 1, options: [], note: null, seat: null, course: null }],
      ageConfirmed: false,
    });
    expect(lineButtons()).toEqual(['1 Burger, not sent']);
  });

  test.each([
    {
      name: 'a mark in the view, also one for a variant, is refused without asking the till',
      view: { sold_out: [{ uuid: 'm', item_uuid: 'item-tusker', variant_uuid: 'v', modifier_uuid: null, name: 'x', until: 'manual', marked_at: 0 }] },
      options: null,
      asked: false,
    },
    { name: 'a dish the till calls sold out', view: {}, options: dishOptions({ name: 'Tusker', sold_out: true }), asked: true },
  ])('$name', async ({ view, options, asked }) => {
    restaurantStore.view = restaurantView(view);
    if (options) till.answers.dish_options = options;
    await showPage();
    await pick('Tusker');
    expect(pageNotice()).toBe('Tusker is sold out.');
    expect(till.count('dish_options')).toBe(asked ? 1 : 0);
    expect(till.count('add_to_tab')).toBe(0);
  });

  test('an age-restricted dish asks first; "No" adds nothing and shows nothing', async () => {
    till.answers.dish_options = dishOptions({ item_uuid: 'item-tusker', name: 'Tusker', age_restricted: true });
    await showPage();
    await pick('Tusker');
    expect(approvalsStore.confirmation).toMatchObject({ title: 'Age check', text: 'Is the guest 18 or older?', confirmLabel: 'Yes', cancelLabel: 'No' });
    approvalsStore.confirmation!.resolve(false);
    await settle();
    expect(till.count('add_to_tab')).toBe(0);
    expect(billPanel().querySelector('.notice')).toBeNull();
    await pick('Tusker');
    approvalsStore.confirmation!.resolve(true);
    await settle();
    expect(till.argsOf('add_to_tab')?.ageConfirmed).toBe(true);
  });

  test('a bill already checked for age is not asked again', async () => {
    till.answers.dish_options = dishOptions({ item_uuid: 'item-tusker', age_restricted: true });
    await showPage(tabView({ age_confirmed: true }));
    await pick('Tusker');
    expect(approvalsStore.confirmation).toBeNull();
    expect(till.argsOf('add_to_tab')?.ageConfirmed).toBe(true);
  });

  test('a dish with options opens the sheet; a variant found by a search is priced as the variant', async () => {
    till.answers.search_catalogue = [dish('Burger', { variant_uuid: 'v-double', name: 'Burger double', price_cents: 700 })];
    till.answers.dish_options = dishOptions({ price_cents: 500, groups: [optionGroup({ name: 'Sauce', min_select: 1, max_select: 1 })] });
    await showPage(tabView({}, { covers: 2 }));
    const box = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    box.value = 'bu';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(150);
    await settle();
    await pick('Burger double');
    const sheet = document.querySelector('[role="dialog"]')!;
    sheet.querySelectorAll<HTMLButtonElement>('.option')[1].click();
    flushSync();
    await press('Add · KES 7', sheet);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(till.argsOf('add_to_tab')?.dishes).toEqual([
      { item_uuid: 'item-burger', variant_uuid: 'v-double', quantity: 1, options: [{ modifier_uuid: 'mod-salad', quantity: 1 }], note: null, seat: null, course: null },
    ]);
  });

  test('a refused add shows the reason and keeps the bill', async () => {
    till.answers.add_to_tab = refusedWith('sold_out', { name: 'Burger' });
    await showPage();
    await pick('Burger');
    expect(pageNotice()).toBe('Burger is sold out.');
    await press('Dismiss');
    expect(billPanel().querySelector('.notice')).toBeNull();
  });
});

describe('marking dishes sold out', () => {
  test('the dialog of a tapped dish waits while the page is covered and comes back after', async () => {
    const props = $state({ covered: false });
    restaurantStore.use(tabView());
    restaurantStore.page = 'order';
    shown = mount(OrderPage, { target: document.body, props });
    await settle();
    await press('More');
    await press('Sold out');
    await pick('Burger');
    const titles = () => Array.from(document.querySelectorAll('[role="dialog"] h2')).map((h) => text(h));
    expect(titles()).toEqual(['Burger']);
    props.covered = true;
    await settle();
    expect(titles()).toEqual([]);
    props.covered = false;
    await settle();
    expect(titles()).toEqual(['Burger']);
  });
});

describe('quantities', () => {
  test('plus and minus change the quantity by one; none runs while another is under way', async () => {
    till.held.add('change_tab_line_quantity');
    await showPage(tabView({ lines: [tabLine()] }));
    await press('One more Burger');
    expect(buttonNamed('One less Burger')?.disabled).toBe(true);
    expect(till.argsOf('change_tab_line_quantity')).toMatchObject({ lineUuid: 'line-1', change: 1, ageConfirmed: false });
    till.next('change_tab_line_quantity').answer(tabView({ lines: [tabLine({ quantity: '2' })] }));
    await settle();
    await press('One less Burger');
    expect(till.argsOf('change_tab_line_quantity')?.change).toBe(-1);
  });

  test('plus on a drink made age-restricted after it was added asks, then repeats with the age confirmed', async () => {
    till.answers.change_tab_line_quantity = (args: { ageConfirmed: boolean }) => {
      if (!args.ageConfirmed) throw { code: 'age_check_needed', message: '', detail: {} };
      return tabView({ lines: [tabLine({ quantity: '2' })] });
    };
    await showPage(tabView({ lines: [tabLine({ name: 'Tusker' })] }));
    await press('One more Tusker');
    approvalsStore.confirmation!.resolve(true);
    await settle();
    expect(till.transport.calls.filter((c) => c.key.endsWith('change_tab_line_quantity')).map((c) => c.args.ageConfirmed)).toEqual([false, true]);
    expect(lineButtons()).toEqual(['2 Burger, not sent']);
  });

  test('a refused change shows the reason', async () => {
    till.answers.change_tab_line_quantity = refusedWith('line_quantity_fixed');
    await showPage(tabView({ lines: [tabLine()] }));
    await press('One less Burger');
    expect(pageNotice()).toBe("This one can't be changed. Take it off and add it again.");
  });
});

describe('sending', () => {
  test('the main button counts the dishes due now; a held course still sends while it is off', async () => {
    await showPage(tabView({ lines: [tabLine()], unsent_now: 3, held_courses: [2, 3] }));
    const bar = document.querySelector('.action-bar')!;
    expect(Array.from(bar.querySelectorAll('button')).map(text)).toEqual(['Send course 2', 'Send course 3', 'Send to kitchen (3)']);
    expect(bar.querySelector('[role="group"]')?.getAttribute('aria-label')).toBe('Send by course');
    restaurantStore.use(tabView({ lines: [tabLine()], unsent_now: 0, held_courses: [2] }));
    flushSync();
    expect(buttonNamed('Send to kitchen')?.disabled).toBe(true);
    await press('Send course 2');
    expect(till.argsOf('send_tab')).toMatchObject({ saleUuid: 'sale-1', course: 2 });
  });

  test('a send shows its summary on the page and as a notice', async () => {
    till.answers.send_tab = sendResult({
      tab: tabView({ lines: [tabLine({ sent_at: NOON })] }),
      tickets: [tabTicket({ station_name: 'Grill', printed_at: null, print_attempts: 0 })],
    });
    await showPage(tabView({ lines: [tabLine()], unsent_now: 1 }));
    await press('Send to kitchen (1)');
    expect(till.argsOf('send_tab')?.course).toBeNull();
    expect(pageNotice()).toBe('Sent. Not printed yet at Grill.');
    expect(billPanel().querySelector('.notice')?.classList.contains('error')).toBe(true);
    expect(appStore.notices.map((n) => [n.tone, n.text])).toEqual([['error', 'Sent. Not printed yet at Grill.']]);
    expect(lineButtons()).toEqual(['1 Burger, sent']);
  });

  test.each([
    { name: 'a PIN-only till signs the waiter out after a send', quick: true, page: 'floor', session: false },
    { name: 'another till stays on the bill', quick: false, page: 'order', session: true },
  ])('$name', async ({ quick, page, session }) => {
    appStore.quickSignIn = quick;
    await showPage(tabView({ lines: [tabLine()], unsent_now: 1 }));
    await press('Send to kitchen (1)');
    expect(restaurantStore.page).toBe(page);
    expect(appStore.session !== null).toBe(session);
  });

  test('a failed send keeps the page and shows the reason', async () => {
    appStore.quickSignIn = true;
    till.answers.send_tab = refusedWith('nothing_to_send');
    await showPage(tabView({ lines: [tabLine()], unsent_now: 1 }));
    await press('Send to kitchen (1)');
    expect(pageNotice()).toBe('Nothing new to send.');
    expect(restaurantStore.page).toBe('order');
    expect(appStore.session).not.toBeNull();
  });
});

describe('taking a dish off', () => {
  const approval: Approval = {
    approval_uuid: 'a-1',
    manager_staff_uuid: 'staff-9',
    manager_name: 'Otieno',
    permission: VOID,
    approved_at: NOON,
  };

  function dialog(): HTMLElement {
    return document.querySelector('[role="dialog"]')!;
  }

  async function openLine(label: string): Promise<void> {
    Array.from(billPanel().querySelectorAll<HTMLButtonElement>('.order-line > .bill-line'))
      .find((b) => b.getAttribute('aria-label') === label)!
      .click();
    await settle();
  }

  test('an unsent dish is removed without a reason', async () => {
    await showPage(tabView({ lines: [tabLine()] }));
    await openLine('1 Burger, not sent');
    expect(text(dialog().querySelector('h2'))).toBe('Remove Burger');
    expect(text(dialog().querySelector('.details'))).toBe('1 × KES 500 · Not sent');
    expect(dialog().querySelector('[role="radiogroup"]')).toBeNull();
    await press('Remove', dialog());
    expect(till.argsOf('void_tab_line')).toMatchObject({ saleUuid: 'sale-1', lineUuid: 'line-1', reason: null });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('a sent dish needs a reason; a waiter with the right takes it off without a manager', async () => {
    appStore.session = staffSession({ permissions: [VOID] });
    await showPage(tabView({ lines: [tabLine({ sent_at: NOON })] }));
    await openLine('1 Burger, sent');
    expect(text(dialog().querySelector('h2'))).toBe('Take off Burger');
    const reasons = Array.from(dialog().querySelectorAll<HTMLButtonElement>('[role="radio"]'));
    expect(reasons.map(text)).toEqual(['Wrong order', 'Customer changed mind', 'Kitchen error', 'Spilled', 'Other']);
    expect(reasons.map((r) => r.tabIndex)).toEqual([0, -1, -1, -1, -1]);
    expect(buttonNamed('Take off', dialog())?.disabled).toBe(true);
    reasons[2].click();
    flushSync();
    expect(reasons.map((r) => r.tabIndex)).toEqual([-1, -1, 0, -1, -1]);
    await press('Take off', dialog());
    expect(approvalsStore.manager).toBeNull();
    expect(till.argsOf('void_tab_line')).toMatchObject({ reason: 'Kitchen error', approval: null });
  });

  test('without the right a manager is asked; cancelling leaves the dialog open with nothing sent', async () => {
    await showPage(tabView({ lines: [tabLine({ sent_at: NOON })] }));
    await openLine('1 Burger, sent');
    (dialog().querySelector('[role="radio"]') as HTMLButtonElement).click();
    flushSync();
    await press('Take off', dialog());
    expect(approvalsStore.manager).toMatchObject({ permission: VOID, reason: 'Take off Burger.' });
    approvalsStore.manager!.resolve(null);
    await settle();
    expect(till.count('void_tab_line')).toBe(0);
    expect(buttonNamed('Take off', dialog())?.disabled).toBe(false);
    await press('Take off', dialog());
    approvalsStore.manager!.resolve(approval);
    await settle();
    expect(till.argsOf('void_tab_line')).toMatchObject({ reason: 'Wrong order', approval });
  });

  test('a refused take-off is told in the dialog', async () => {
    till.answers.void_tab_line = refusedWith('line_not_on_tab');
    await showPage(tabView({ lines: [tabLine()] }));
    await openLine('1 Burger, not sent');
    await press('Remove', dialog());
    expect(text(dialog().querySelector('[role="alert"]'))).toBe('That dish is no longer on the bill.');
    await press('Keep it', dialog());
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('with no reasons set a sent dish cannot be taken off', async () => {
    restaurantStore.view = restaurantView({ void_reasons: [] });
    await showPage(tabView({ lines: [tabLine({ sent_at: NOON })] }));
    await openLine('1 Burger, sent');
    expect(buttonNamed('Take off', dialog())?.disabled).toBe(true);
  });
});
