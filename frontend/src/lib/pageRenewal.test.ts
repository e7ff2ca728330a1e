import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { staffSession } from './appStore.fixture';
import { approvalsStore } from './approvals.svelte';
import { RecordingTransport } from './bridge/recording_transport';
import { useTransport } from './bridge/transport';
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
  test('tells the shell with who is signed in, and nothing while a manager is asked', async () => {
    atRest(staffSession());
    atRest(null);
    void approvalsStore.askManager('tenant.pos.refunds', 'A refund');
    atRest(staffSession());
    await Promise.resolve();
    expect(transport.calls.map((call) => [call.key, call.args])).toEqual([
      ['plugin:window|at_rest', { handover: { session: staffSession() } }],
      ['plugin:window|at_rest', { handover: null }],
    ]);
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
