import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tillCommands } from './commands';
import { onBootstrapProgress, onTillEvent } from './invoke';
import type { Approval, Session } from './records';
import { RecordingTransport } from './recording_transport';
import { useTransport } from './transport';

const session: Session = {
  session_uuid: 'sess-1',
  staff_uuid: 'staff-1',
  staff_name: 'Wanjiru',
  role: 'manager',
  permissions: ['tenant.pos.shifts.manage'],
  started_at: 1766000000000,
  signed_in_offline: false,
};
const approval: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.points.void',
  approved_at: 1766000001000,
};
const S = JSON.stringify(session);
const A = JSON.stringify(approval);
const cart = { lines: [] };
const tenders = [{ method: 'cash', amount_cents: 500 }];

let transport: RecordingTransport;
beforeEach(() => {
  transport = new RecordingTransport();
  useTransport(transport);
});
afterEach(() => useTransport(null));

describe('argument objects', () => {
  // Compared as JSON text, so the key order and the keys left out count.
  const cases: { name: string; call: () => Promise<unknown>; command: string; json: string }[] = [
    { name: 'state sends an empty object', call: () => tillCommands.state(), command: 'state', json: '{}' },
    {
      name: 'searchCatalogue with a query alone sends the limit 40',
      call: () => tillCommands.searchCatalogue('milk'),
      command: 'search_catalogue',
      json: '{"query":"milk","limit":40}',
    },
    {
      name: 'searchCatalogue with a limit sends that limit',
      call: () => tillCommands.searchCatalogue('milk', 10),
      command: 'search_catalogue',
      json: '{"query":"milk","limit":10}',
    },
    {
      name: 'quickKeys without a layout sends layoutUuid null',
      call: () => tillCommands.quickKeys(),
      command: 'quick_keys',
      json: '{"layoutUuid":null}',
    },
    {
      name: 'recentSales without a query sends query null',
      call: () => tillCommands.recentSales(),
      command: 'recent_sales',
      json: '{"query":null}',
    },
    {
      name: 'parkSale with three arguments sends ownerStaffUuid null',
      call: () => tillCommands.parkSale(session, cart, 'Table 4'),
      command: 'park_sale',
      json: `{"session":${S},"cart":{"lines":[]},"label":"Table 4","ownerStaffUuid":null}`,
    },
    {
      name: 'payTab with five arguments sends depositExtra null',
      call: () => tillCommands.payTab(session, 'sale-1', tenders, [approval], true),
      command: 'pay_tab',
      json: `{"session":${S},"saleUuid":"sale-1","tenders":[{"method":"cash","amount_cents":500}],"approvals":[${A}],"ageConfirmed":true,"depositExtra":null}`,
    },
    {
      name: 'openShift sends the float source drawer between the float and the note',
      call: () => tillCommands.openShift(session, 50000, ''),
      command: 'open_shift',
      json: `{"session":${S},"openingFloatCents":50000,"floatSource":"drawer","floatNote":""}`,
    },
    {
      name: 'createCustomer nests the phone, name and consent as input',
      call: () => tillCommands.createCustomer(session, '0712345678', 'Amina', true),
      command: 'create_customer',
      json: `{"session":${S},"input":{"phone":"0712345678","name":"Amina","sms_offers_consent":true}}`,
    },
    {
      name: 'an approval left out is not sent',
      call: () => tillCommands.voidSale(session, 'sale-1', 'Wrong item'),
      command: 'void_sale',
      json: `{"session":${S},"saleUuid":"sale-1","reason":"Wrong item"}`,
    },
    {
      name: 'a missing argument without a default is not sent',
      call: () => (tillCommands.signIn as (staffUuid: string) => Promise<unknown>)('staff-1'),
      command: 'sign_in',
      json: '{"staffUuid":"staff-1"}',
    },
    {
      name: 'a null approval is sent as null',
      call: () => tillCommands.openDrawer(session, 'Change for a customer', null),
      command: 'open_drawer',
      json: `{"session":${S},"reason":"Change for a customer","approval":null}`,
    },
    { name: 'reservations reads the bookings view', call: () => tillCommands.reservations(), command: 'reservations_view', json: '{}' },
    { name: 'waitlist reads the waitlist view', call: () => tillCommands.waitlist(), command: 'waitlist_view', json: '{}' },
  ];

  it.each(cases)('$name', async ({ call, command, json }) => {
    await call();
    expect(transport.calls).toHaveLength(1);
    expect(transport.last().key).toBe(`plugin:vorlek-pos|${command}`);
    expect(transport.last().json).toBe(json);
  });
});

describe('answers', () => {
  it('hands back the decoded result', async () => {
    transport.answerWith(() => ({ enrolled: false, database: 'not_open' }));
    await expect(tillCommands.state()).resolves.toEqual({ enrolled: false, database: 'not_open' });
  });

  it('settles calls in the order the core answers them', async () => {
    transport.answerWith((call) =>
      call.key.endsWith('|current_shift')
        ? new Promise((resolve) => setTimeout(() => resolve('current_shift'), 20))
        : 'parked_sales',
    );
    const settled: unknown[] = [];
    await Promise.all([
      tillCommands.currentShift().then((r) => settled.push(r)),
      tillCommands.parkedSales().then((r) => settled.push(r)),
    ]);
    expect(settled).toEqual(['parked_sales', 'current_shift']);
  });
});

describe('event subscriptions', () => {
  it('hands each till event to the handler until the subscription ends', async () => {
    const seen: unknown[] = [];
    const stop = await onTillEvent((event) => seen.push(event));
    transport.emit('vorlek://till-event', { event: 'sync_started' });
    transport.emit('vorlek://bootstrap-progress', { entity: 'staff' });
    stop();
    transport.emit('vorlek://till-event', { event: 'sync_failed', code: 'offline' });
    expect(seen).toEqual([{ event: 'sync_started' }]);
  });

  it('hands each progress record of the first download to the handler', async () => {
    const seen: unknown[] = [];
    await onBootstrapProgress((progress) => seen.push(progress));
    transport.emit('vorlek://till-event', { event: 'catalogue_changed' });
    transport.emit('vorlek://bootstrap-progress', { entity: 'staff', received: 1 });
    expect(seen).toEqual([{ entity: 'staff', received: 1 }]);
  });

  it('rejects when the shell refuses the subscription', async () => {
    transport.listen = () => Promise.reject(new Error('event.listen not allowed'));
    await expect(onTillEvent(() => {})).rejects.toThrow('event.listen not allowed');
  });
});
