// Scenarios of the demo back office reach the page through the real till core: the answers set over the
// back office's control route come back through tillCommands in Chromium.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { signIn } from './loopback';
import { useBridgePages } from './loopback/bridge_pages';

const openPage = useBridgePages();

// Each call's result, or the failure's code, so that refusals can be compared in one table.
function outcomes(page: Page, url: string, polls: number) {
  return page.evaluate(
    async ({ url, polls }) => {
      const { tillCommands } = window.bridge;
      const code = await tillCommands.beginEnrolment<Record<string, unknown>>(url);
      const answers: unknown[] = [];
      for (let i = 0; i < polls; i++) answers.push(await tillCommands.pollEnrolment(code as never));
      return { code, answers };
    },
    { url, polls },
  );
}

describe('enrolment answers of a scenario', () => {
  const cases: { name: string; enrolment: object; statuses: string[] }[] = [
    { name: 'pending once, then approved', enrolment: { pending: 1 }, statuses: ['pending', 'approved'] },
    { name: 'denied by a manager', enrolment: { outcome: 'access_denied' }, statuses: ['denied'] },
    { name: 'expired', enrolment: { pending: 1, outcome: 'expired_token' }, statuses: ['pending', 'expired'] },
  ];
  it.each(cases)('$name', async ({ enrolment, statuses }) => {
    const { page, lb } = await openPage({ till: 'enrolment' });
    await lb.scenario({ enrolment: { user_code: 'ABCDEFG', receipt_prefix: 'T9-', ...enrolment } });
    const { code, answers } = await outcomes(page, lb.backOffice!.url, statuses.length);
    expect(code).toMatchObject({ user_code: 'ABCDEFG' });
    expect(answers.map((a) => (a as { status: string }).status)).toEqual(statuses);
    if (statuses.at(-1) === 'approved') expect(answers.at(-1)).toMatchObject({ receipt_prefix: 'T9-' });
    expect(await lb.requests('/api/v1/pos/enrolments/token')).toHaveLength(statuses.length);
  });

  it('slows the polls down on "slow_down"', async () => {
    const { page, lb } = await openPage({ till: 'enrolment' });
    // A scenario it cannot play is refused whole, naming the fault.
    await expect(lb.scenario({ enrolment: { polls: ['maybe'] } } as never)).rejects.toThrow(/unknown enrolment answer/);
    await lb.scenario({ enrolment: { interval: 2, polls: ['slow_down', 'approved'] } });
    const { answers } = await outcomes(page, lb.backOffice!.url, 2);
    expect(answers[0]).toMatchObject({ status: 'pending', retry_after_seconds: 7 });
    expect(answers[1]).toMatchObject({ status: 'approved' });
  });
});

describe('a branch download of a scenario', () => {
  it('fails on a 503 page, resumes from that page, and counts a 404 entity as done', async () => {
    const { page, lb } = await openPage({
      till: 'enrolment',
      scenario: {
        branch: { page_sizes: { staff: 1 }, missing: ['tax_rate'], fail_once: [{ entity: 'staff', page: 2 }] },
      },
    });
    const code = await lb.driver.invoke('begin_enrolment', { apiBaseUrl: lb.backOffice!.url });
    await lb.driver.invoke('poll_enrolment', { code });
    const result = await page.evaluate(async () => {
      const { tillCommands } = window.bridge;
      const first = await tillCommands.bootstrap().then(
        () => 'done',
        (failure: { code: string }) => failure.code,
      );
      await tillCommands.bootstrap();
      const staff = (await tillCommands.staffForSignIn()) as { name: string }[];
      return { first, staff: staff.map((s) => s.name).sort(), state: await tillCommands.state() };
    });
    expect(result.first).not.toBe('done');
    expect(result.staff).toEqual(['Achieng', 'Wanjiru']);
    expect(result.state).toMatchObject({ bootstrapped: true });
    const pages = await lb.requests('/api/v1/pos/bootstrap/staff');
    expect(pages.map((r) => r.query)).toEqual(['limit=500', 'limit=500&after=1', 'limit=500&after=1']);
    expect(await lb.requests('/api/v1/pos/bootstrap/tax_rate')).toHaveLength(1);
  });
});

describe('a generated shop', () => {
  it('downloads in pages and serves its barcodes, scale labels, quick keys and M-Pesa payments', async () => {
    const { page, lb } = await openPage({
      till: 'set_up',
      scenario: {
        branch: { shop: { items: 1100, mpesa_payments: 3 } },
        mpesa: { taken: ['gen-mpesa-2'] },
        answers: [{ method: 'POST', path: '/api/v1/pos/mpesa/payments/gen-mpesa-3/reserve', status: 503, times: 1 }],
      },
    });
    const shop = lb.shop!;
    expect(shop.item_count).toBe(1113);
    const session = await signIn(lb.driver);
    const seen = await page.evaluate(
      async ({ shop, session }) => {
        const { tillCommands } = window.bridge;
        const failure = (p: Promise<unknown>) => p.then(() => 'reserved', (f: { code: string }) => f.code);
        const lookup = async (code: string) => (await tillCommands.lookupCode(code)) as Record<string, unknown>;
        const last = shop.pieces.at(-1)!;
        return {
          piece: await lookup(shop.pieces[0].barcode!),
          label: await lookup(shop.weighed[0].label),
          adult: await lookup(shop.age_restricted[0].barcode!),
          keys: (await tillCommands.quickKeys()) as { pages: number },
          search: ((await tillCommands.searchCatalogue(last.name, 5)) as { name: string }[]).map((h) => h.name),
          payments: ((await tillCommands.mpesaPayments()) as { uuid: string }[]).map((p) => p.uuid),
          taken: await failure(tillCommands.reserveMpesaPayment('gen-mpesa-2')),
          free: await failure(tillCommands.reserveMpesaPayment('gen-mpesa-1')),
          unavailable: await failure(tillCommands.reserveMpesaPayment('gen-mpesa-3')),
          retried: await failure(tillCommands.reserveMpesaPayment('gen-mpesa-3')),
          session: session !== null,
        };
      },
      { shop, session },
    );
    expect(JSON.stringify(seen.piece)).toContain(shop.pieces[0].uuid);
    expect(JSON.stringify(seen.label)).toContain(shop.weighed[0].uuid);
    expect(JSON.stringify(seen.adult)).toContain(shop.age_restricted[0].uuid);
    expect(seen.keys.pages).toBe(3);
    expect(seen.search).toContain(shop.pieces.at(-1)!.name);
    expect(seen.payments).toEqual(['gen-mpesa-1', 'gen-mpesa-2', 'gen-mpesa-3']);
    expect(seen.taken).toBe('payment_taken');
    expect(seen.unavailable).toMatch(/server|unavailable|offline/);
    expect(seen.retried).toBe('reserved');
    expect(seen.free).toBe('reserved');
    const pages = await lb.requests('/api/v1/pos/bootstrap/catalogue_item');
    expect(pages).toHaveLength(3);
  });
});

describe('PIN checks and refusals of a scenario', () => {
  it('checks the PIN of a member without a till PIN at the back office', async () => {
    const { page, lb } = await openPage({
      till: 'set_up',
      scenario: { branch: { staff: [{ uuid: 'gen-otieno', name: 'Otieno', pin: '2468', till_pin: false }] } },
    });
    const answers = await page.evaluate(async () => {
      const { tillCommands } = window.bridge;
      const code = (p: Promise<unknown>) => p.then(() => 'signed in', (f: { code: string }) => f.code);
      const wrong = await code(tillCommands.signIn('gen-otieno', '1111'));
      return [wrong, await code(tillCommands.signIn('gen-otieno', '2468'))];
    });
    expect(answers).toEqual(['wrong_pin', 'signed in']);
    expect(await lb.requests('/api/v1/pos/staff/pin-check')).toHaveLength(2);
  });

  it('lets the staff sign in by PIN alone on a branch with quick sign-in', async () => {
    const staff = [{ uuid: 'gen-kamau', name: 'Kamau', pin: '135790' }];
    const { page } = await openPage({ till: 'set_up', scenario: { branch: { staff, quick_sign_in: true } } });
    const answers = await page.evaluate(async () => {
      const { tillCommands } = window.bridge;
      const session = await tillCommands.signInWithPin('135790');
      const name = (session as unknown as { staff_name: string }).staff_name;
      return { on: await tillCommands.quickSignInOn(), name };
    });
    expect(answers).toEqual({ on: true, name: 'Kamau' });
  });

  it('hands the till a catalogue change through a scripted answer', async () => {
    const { page, lb } = await openPage({ till: 'set_up' });
    const bread = { uuid: 'demo-bread', name: 'Bread 400g', kind: 'product', price_cents: 7000, is_active: true };
    const changes = [{ seq: 2, entity: 'catalogue_item', operation: 'upsert', key: 'demo-bread', data: bread }];
    await lb.scenario({
      answers: [{ path: '/api/v1/pos/changes', times: 1, body: { changes, next_since: 2, has_more: false } }],
    });
    const prices = await page.evaluate(async () => {
      const { tillCommands } = window.bridge;
      await tillCommands.syncNow();
      return ((await tillCommands.searchCatalogue('bread', 5)) as { price_cents: number }[]).map((h) => h.price_cents);
    });
    expect(prices).toEqual([7000]);
  });

  it('refuses the outbox records it names, and the till lists them as refused', async () => {
    const { page, lb } = await openPage({ till: 'set_up' });
    await signIn(lb.driver);
    await lb.scenario({ refuse: [{ error_code: 'validation_failed', message: 'Not on this branch' }] });
    const problems = await page.evaluate(async () => {
      const { tillCommands } = window.bridge;
      await tillCommands.syncNow();
      return tillCommands.syncProblems();
    });
    expect(JSON.stringify(problems)).toContain('Not on this branch');
    const [sent] = await lb.requests('/api/v1/pos/mutations');
    expect(sent.method).toBe('POST');
  });
});
