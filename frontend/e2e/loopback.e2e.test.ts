// The tills the loopback bridge prepares for the browser tests, as the core sees them.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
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

  it('serves pictures of the till\'s own folder by their path and nothing outside it', async () => {
    loopback = await startLoopback();
    const picture = join(loopback.dataDir, 'bread.png');
    await writeFile(picture, 'not really a picture');
    const address = (path: string) => `${loopback!.url}__loopback/picture?path=${encodeURIComponent(path)}`;
    const served = await fetch(address(picture));
    expect(served.status).toBe(200);
    expect(await served.text()).toBe('not really a picture');
    expect((await fetch(address('/etc/hostname'))).status).toBe(404);
    expect((await fetch(address(join(loopback.dataDir, '..', 'local', 'x')))).status).toBe(404);
  });
});
