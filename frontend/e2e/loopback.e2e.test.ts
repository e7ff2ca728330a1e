// The tills the loopback bridge prepares for the browser tests, as the core sees them.
import { afterEach, describe, expect, it } from 'vitest';
import { DEMO_STAFF, signIn, startLoopback, type Loopback, type TillKind } from './loopback';

let loopback: Loopback | null = null;
afterEach(async () => {
  await loopback?.stop();
  loopback = null;
});

const stateOf = (lb: Loopback) =>
  lb.driver.invoke<Record<string, unknown>>('state').then(
    (ok) => ({ ok }),
    (error: unknown) => ({ error }),
  );

describe('startLoopback', () => {
  const cases: { till: TillKind; state: object }[] = [
    { till: 'new', state: { ok: { enrolled: false, database: 'not_open', device: null } } },
    { till: 'enrolment', state: { ok: { enrolled: false, database: 'not_open' } } },
    { till: 'set_up', state: { ok: { enrolled: true, database: 'healthy', bootstrapped: true } } },
    {
      till: 'without_secrets',
      state: { error: { code: 'must_set_up_again', detail: { detail: 'no saved secrets for this till' } } },
    },
    { till: 'damaged_store', state: { ok: { enrolled: true, database: 'damaged' } } },
  ];

  it.each(cases)('prepares a till of the kind "$till"', async ({ till, state }) => {
    loopback = await startLoopback({ till });
    expect(await stateOf(loopback)).toMatchObject(state);
  });

  it('gives a set-up till whose staff can sign in', async () => {
    loopback = await startLoopback({ till: 'set_up' });
    expect(await loopback.driver.invoke('local_preferences')).toMatchObject({ setup_completed: true });
    expect(await signIn(loopback.driver, DEMO_STAFF.cashier)).toMatchObject({ staff_name: 'Achieng' });
  });
});
