import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { staffSession } from './appStore.fixture';
import { approvalsStore } from './approvals.svelte';
import { RecordingTransport } from './bridge/recording_transport';
import { useTransport } from './bridge/transport';
import { handingOver, putOff } from './handOver';
import { atRest, takeHandover } from './pageRenewal';

let transport: RecordingTransport;

beforeEach(() => {
  transport = new RecordingTransport();
  useTransport(transport);
});

afterEach(() => {
  approvalsStore.manager = null;
  useTransport(null);
});

describe('at rest', () => {
  const told = () => transport.calls.filter((call) => call.key === 'plugin:window|at_rest').map((call) => call.args);

  test('tells the shell with who is signed in, and nothing while a manager is asked', async () => {
    await atRest(staffSession());
    await atRest(null);
    void approvalsStore.askManager('tenant.pos.refunds', 'A refund');
    await atRest(staffSession());
    expect(told()).toEqual([{ handover: { session: staffSession() } }, { handover: null }]);
  });

  test('tells it once the writes kept and put off have ended, and only if the screen is still at rest then', async () => {
    const order: string[] = [];
    let endKept: () => void = () => {};
    void handingOver(new Promise<void>((done) => (endKept = done))).then(() => order.push('kept'));
    putOff(async () => order.push('put off'));
    const withdrawn = putOff(async () => order.push('withdrawn'));
    withdrawn();
    let resting = true;
    const first = atRest(staffSession(), () => resting).then(() => order.push(`told ${told().length}`));
    await new Promise((done) => setTimeout(done, 0));
    expect(order).toEqual(['put off']);
    expect(told()).toEqual([]);
    endKept();
    await first;
    expect(order).toEqual(['put off', 'kept', 'told 1']);
    // A change while the writes are on their way: not at rest any more.
    void handingOver(new Promise<void>((done) => (endKept = done)));
    const second = atRest(staffSession(), () => resting);
    await new Promise((done) => setTimeout(done, 0));
    resting = false;
    endKept();
    await second;
    expect(told()).toHaveLength(1);
  });
});

describe('the hand-over', () => {
  const refused = Symbol('refused');
  test.each([
    { name: 'a session handed over', answer: { session: staffSession() }, taken: { session: staffSession() } },
    { name: 'nothing handed over', answer: null, taken: null },
    { name: 'a session without its fields', answer: { session: { staff_uuid: 'staff-1' } }, taken: null },
    { name: 'a shell without hand-overs', answer: refused, taken: null },
  ])('$name', async ({ answer, taken }) => {
    transport.answerWith(() => {
      if (answer === refused) throw 'Command take_handover not allowed by ACL';
      return answer;
    });
    expect(await takeHandover()).toEqual(taken);
  });
});
