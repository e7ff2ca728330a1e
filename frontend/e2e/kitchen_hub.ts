// The restaurant of restaurant_shop.ts with its branch's store hub: the headless driver runs the fake hub in hub
// mode, the demo back office publishes its address, pin and LAN secret, and the Grill and the Bar show on the
// kitchen screen of `screenDevice` (this till's by default). Tests put tickets on the hub as a sending till would
// and work on them as the hub.
import type { Page } from 'playwright-core';
import { setUpTill, startLoopback, type Loopback } from './loopback';
import { restaurantScenario, WAITER } from './restaurant_shop';
import { typePin, type Member } from './sale_shop';

/** The device the demo back office enrols every till as. */
export const THIS_TILL = '7a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
/** The kitchen screen of a waiter's till's branch: another device. */
export const OTHER_SCREEN = 'till-kitchen';

const STATIONS = [
  { uuid: 'station-grill', name: 'Grill' },
  { uuid: 'station-bar', name: 'Bar' },
];

export interface HubLine {
  line_uuid: string;
  name: string;
  quantity: string;
}

export interface KitchenHub {
  loopback: Loopback;
  /** Stores a ticket as the sending till posts it; answers the ticket as the hub holds it. */
  store(post: { uuid: string } & Partial<HubPost>): Promise<{ uuid: string; seq: number }>;
  /** A screen's action on the hub, as the station's screen device. */
  act(action: 'ready' | 'bump' | 'recall', ticketUuid: string, request?: object): Promise<unknown>;
  /** The hub goes away (connections refused) and comes back on the same address. */
  refuse(): Promise<void>;
  accept(): Promise<void>;
  /** While held, the hub keeps every ticket posted to it unanswered (a till's send waits for it). */
  hold(held: boolean): Promise<void>;
}

interface HubPost {
  sale_uuid: string;
  station_uuid: string;
  station_name: string;
  kind: string;
  ticket_number: number;
  place: string;
  covers: number;
  waiter_name: string;
  waiter_staff_uuid: string;
  sent_at: number;
  lines: HubLine[];
}

/** An order for table 4 at the Grill: two burgers and chips, sent by a waiter of this till. */
export function tableFour(uuid: string, more: Partial<HubPost> = {}): { uuid: string } & HubPost {
  return {
    uuid,
    sale_uuid: `sale-${uuid}`,
    station_uuid: 'station-grill',
    station_name: 'Grill',
    kind: 'order',
    ticket_number: 7,
    place: 'Table 4',
    covers: 2,
    waiter_name: WAITER.name,
    waiter_staff_uuid: WAITER.uuid,
    sent_at: Date.now(),
    lines: [
      { line_uuid: `${uuid}-burger`, name: 'Burger', quantity: '2' },
      { line_uuid: `${uuid}-chips`, name: 'Chips', quantity: '1' },
    ],
    ...more,
  };
}

/**
 * A set-up till of the restaurant whose hub runs in its driver; `beforeSetUp` may put tickets on the hub
 * before the till first downloads its branch.
 */
export async function kitchenHubTill(
  options: {
    screenDevice?: string;
    workers?: boolean;
    beforeSetUp?: (hub: KitchenHub) => Promise<void>;
    // Further fields of every station's record (its printer, say).
    stationFields?: Record<string, unknown>;
  } = {},
): Promise<KitchenHub> {
  const screenDevice = options.screenDevice ?? THIS_TILL;
  const loopback = await startLoopback({ till: 'enrolment', fakeHub: true, workers: options.workers });
  try {
    const driver = loopback.driver;
    const published = await driver.invoke<{ address: string; fingerprint: string; lanSecret: string }>('fake_hub_start', {
      stations: STATIONS.map((station) => ({ ...station, screenDevice })),
    });
    const scenario = restaurantScenario('127.0.0.1:1');
    const entities = scenario.branch!.entities!;
    entities.kitchen_station = (entities.kitchen_station as Record<string, unknown>[]).map((station) => ({
      ...station,
      ticket_output: 'screen',
      screen_device_uuid: screenDevice,
      ...options.stationFields,
    }));
    entities.device = [
      {
        uuid: 'hub-1', name: 'Store hub', code: 'H01', kind: 'hub', branch_uuid: 'demo-branch',
        runs_store_hub: true, hub_address: published.address, tls_fingerprint: published.fingerprint,
      },
      {
        uuid: THIS_TILL, name: 'Front till', code: 'D1', kind: 'till', branch_uuid: 'demo-branch',
        branch_lan_secret: published.lanSecret,
      },
    ];
    const hub: KitchenHub = {
      loopback,
      store: (post) => driver.invoke('fake_hub_store', { sender: THIS_TILL, ticket: { ...tableFour(post.uuid), ...post } }),
      act: (action, ticketUuid, request = {}) =>
        driver.invoke('fake_hub_action', { action, device: screenDevice, ticketUuid, request }),
      refuse: () => driver.invoke('fake_hub_refuse'),
      accept: () => driver.invoke('fake_hub_accept'),
      hold: (held) => driver.invoke('fake_hub_hold', { hold: held }),
    };
    await options.beforeSetUp?.(hub);
    await loopback.scenario(scenario);
    await setUpTill(driver, loopback.backOffice!);
    return hub;
  } catch (error) {
    await loopback.stop();
    throw error;
  }
}

/** Signs `member` in on a fresh page of the till (the page's own transport installed). */
export async function signInOn(page: Page, loopback: Loopback, member: Member): Promise<void> {
  await page.goto(loopback.url);
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(member.name) }).click();
  await typePin(page, member.pin);
}
