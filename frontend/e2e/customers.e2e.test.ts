// Customers and birthday treats on the sale screen in Chromium against the real till core, on a till set up from
// a generated shop with checkout rewards, three customers (one buying on credit, one with a birthday grant) and a
// reward: finding, adding and removing a customer, using a reward, the treat button and its row, and the grant
// used up by the sale, and a suspended sale that comes back whole. The cashier's shift is open first, then the
// manager's (who may confirm treats); going offline and the settings change (rewards off) come last.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { formatMoney } from '../src/lib/format';
import { launchChromium } from './browser';
import { signIn, type BranchScenario, type Loopback, type ShopItem } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { CASHIER, cartLines, MANAGER, openSale, searchField, SHOP_STAFF, shopWithShift } from './sale_shop';
import { nairobiDate, syncChanges } from './shop_changes';

const M = '\u2212';
const CAPABILITIES = ['payment_method', 'quantity_on_any_item', 'checkout_rewards', 'discounts'];
const REWARD_ITEM = 'gen-unit-000005';
const TREAT_ITEM = 'gen-unit-000004';

const AMINA = { uuid: 'cust-amina', name: 'Amina Chebet', phone: '254712345678' };
const JUMA = { uuid: 'cust-juma', name: 'Juma Kariuki', phone: '254722000011' };
const MARY = { uuid: 'cust-mary', name: 'Mary Wambui', phone: '254733000022' };

// The manager may also confirm birthday treats; the cashier may not.
const STAFF = [
  { ...SHOP_STAFF[0], permissions: [...SHOP_STAFF[0].permissions, 'tenant.points.redeem.confirm'] },
  SHOP_STAFF[1],
];

const BRANCH: BranchScenario = {
  shop: { items: 40, out_of_stock: 0 },
  staff: STAFF,
  entities: {
    tenant_settings: [{ capabilities: CAPABILITIES }],
    customer: [
      {
        uuid: AMINA.uuid,
        name: AMINA.name,
        phone: AMINA.phone,
        total_points: 500,
        credit: { enabled: true, limit_cents: 500000, balance_cents: 0, available_cents: 500000 },
      },
      { uuid: JUMA.uuid, name: JUMA.name, phone: JUMA.phone, total_points: 20 },
      { uuid: MARY.uuid, name: MARY.name, phone: MARY.phone, total_points: 300 },
    ],
    reward: [
      {
        uuid: 'reward-oil',
        name: 'Free cooking oil',
        type: 'item',
        catalogue_item_uuid: REWARD_ITEM,
        points_required: 100,
      },
    ],
    birthday_grant: [
      {
        uuid: 'grant-juma',
        customer_uuid: JUMA.uuid,
        kind: 'free_item',
        description: 'Free sugar',
        reward: { uuid: 'reward-sugar', name: 'Sugar', catalogue_item_uuid: TREAT_ITEM },
        valid_from: nairobiDate(-1),
        valid_to: nairobiDate(1),
      },
      {
        uuid: 'grant-mary',
        customer_uuid: MARY.uuid,
        kind: 'percent_off',
        percent_off: 10,
        description: '10% off',
        valid_from: nairobiDate(-1),
        valid_to: nairobiDate(1),
      },
    ],
  },
};

let browser: Browser;
let loopback: Loopback;
let pieces: ShopItem[];
let context: BrowserContext | null = null;
let sent: string[] = [];
// Only the member whose shift is open sells on this till.
let seller = CASHIER;

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await shopWithShift(CASHIER, BRANCH);
  pieces = loopback.shop!.pieces;
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

async function open(): Promise<Page> {
  const opened = await openSale(browser, loopback, seller);
  context = opened.context;
  sent = opened.commands;
  return opened.page;
}

async function handShiftTo(member: typeof CASHIER): Promise<void> {
  const closing = await signIn(loopback.driver, seller);
  await loopback.driver.invoke('close_shift', { session: closing, count: { counted_cash_cents: 0 } });
  const opening = await signIn(loopback.driver, member);
  const float = { openingFloatCents: 0, floatSource: 'drawer', floatNote: null };
  await loopback.driver.invoke('open_shift', { session: opening, ...float });
  seller = member;
}

function piece(uuid: string): ShopItem {
  const found = pieces.find((p) => p.uuid === uuid);
  if (!found) throw new Error(`the generated shop lists no ${uuid}`);
  return found;
}

async function scan(page: Page, item: ShopItem, lines: number): Promise<void> {
  await searchField(page).fill(item.barcode!);
  await searchField(page).press('Enter');
  await page.waitForFunction((n) => {
    const amounts = Array.from(document.querySelectorAll('.cart .lines .line .amount'), (a) => a.textContent?.trim());
    return amounts.length === n && amounts.every((amount) => !!amount);
  }, lines);
}

function customerButton(page: Page) {
  return page.locator('.cart-head .customer');
}

async function openCustomerDialog(page: Page) {
  await customerButton(page).click();
  const dialog = page.getByRole('dialog', { name: 'Customer' });
  await dialog.waitFor();
  return dialog;
}

async function findCustomer(page: Page, phone: string) {
  const dialog = await openCustomerDialog(page);
  await dialog.getByRole('textbox', { name: 'Phone number' }).fill(phone);
  await dialog.getByRole('button', { name: 'Find customer' }).click();
  return dialog;
}

async function attach(page: Page, phone: string, name: string): Promise<void> {
  const dialog = await findCustomer(page, phone);
  await dialog.getByRole('region', { name: 'Customer card' }).getByRole('heading', { name }).waitFor();
  await dialog.getByRole('button', { name: 'Use this customer' }).click();
  await dialog.waitFor({ state: 'detached' });
  await customerButton(page).filter({ hasText: name }).waitFor();
}

function totals(page: Page) {
  return page.locator('.cart .totals');
}

describe('customer dialog', () => {
  test('eight digits are refused without asking the till; an unknown number is added and attached', async () => {
    const page = await open();
    const dialog = await findCustomer(page, '07123456');
    const refused = 'That phone number is not valid. Use 07…, 01…, +2547… or 2547….';
    await dialog.getByRole('alert').filter({ hasText: refused }).waitFor();
    expect(sent).not.toContain('find_customer');

    await dialog.getByRole('textbox', { name: 'Phone number' }).fill('0799000111');
    await dialog.getByRole('button', { name: 'Find customer' }).click();
    const added = dialog.getByRole('region', { name: 'New customer' });
    await added.getByText('No customer with 0799 000 111 yet.').waitFor();
    await added.getByRole('textbox', { name: 'Name (optional)' }).fill('Neema Wairimu');
    await added.getByRole('button', { name: 'Add customer' }).click();
    await dialog.waitFor({ state: 'detached' });
    await customerButton(page).filter({ hasText: 'Neema Wairimu' }).waitFor();
    const stored = await loopback.driver.invoke<{ name: string; created_on_this_till: boolean }>('find_customer', {
      phone: '+254 799 000 111',
    });
    expect(stored).toMatchObject({ name: 'Neema Wairimu', created_on_this_till: true });
  });

  test('"Use" on a reward attaches the customer and frees the item’s first line; credit is offered; "Remove customer"', async () => {
    const page = await open();
    const oil = piece(REWARD_ITEM);
    await scan(page, oil, 1);
    await scan(page, pieces[1], 2);
    await scan(page, oil, 3);

    const dialog = await findCustomer(page, '+254 712 345 678');
    const rewards = dialog.getByRole('region', { name: 'Rewards' });
    const reward = rewards.getByRole('listitem').filter({ hasText: 'Free cooking oil' });
    await reward.getByRole('button', { name: 'Use' }).click();
    await dialog.waitFor({ state: 'detached' });
    await customerButton(page).filter({ hasText: AMINA.name }).waitFor();
    await cartLines(page).nth(0).locator('.detail', { hasText: `Reward ${M}${formatMoney(oil.price_cents!)}` }).waitFor();
    expect(await cartLines(page).nth(2).textContent()).not.toContain('Reward');

    await page.getByRole('button', { name: /^Pay KES/ }).click();
    const pay = page.getByRole('dialog', { name: 'Pay' });
    await pay.getByRole('tab', { name: /Credit \(pay later\)/ }).waitFor();
    await pay.locator('button.back').click();
    await pay.waitFor({ state: 'detached' });

    const again = await openCustomerDialog(page);
    await again.getByRole('button', { name: 'Remove customer' }).click();
    await again.waitFor({ state: 'detached' });
    await customerButton(page).filter({ hasText: 'Add customer' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('.cart .lines')?.textContent?.includes('Reward'));
  });

  test('a slow find answered after a later one does not replace the later customer', async () => {
    const page = await open();
    await page.route(`**${INVOKE_PATH}`, async (route) => {
      const { key, args } = route.request().postDataJSON() as { key: string; args: string };
      if (key.endsWith('|find_customer') && (JSON.parse(args) as { phone: unknown }).phone === JUMA.phone)
        await new Promise((wait) => setTimeout(wait, 1500));
      await route.fallback();
    });
    const dialog = await openCustomerDialog(page);
    const phone = dialog.getByRole('textbox', { name: 'Phone number' });
    await phone.fill(JUMA.phone);
    await phone.press('Enter');
    await phone.fill(AMINA.phone);
    await phone.press('Enter');
    const card = dialog.getByRole('region', { name: 'Customer card' });
    await card.getByRole('heading', { name: AMINA.name }).waitFor();
    // Past the slow answer's arrival.
    await page.waitForTimeout(2000);
    expect(await card.getByRole('heading').textContent()).toBe(AMINA.name);
    await dialog.getByRole('button', { name: 'Use this customer' }).click();
    await customerButton(page).filter({ hasText: AMINA.name }).waitFor();
  });
});

describe('birthday treats', () => {
  test('without the permission to confirm treats no treat is offered', async () => {
    const page = await open();
    await scan(page, pieces[1], 1);
    const offered = page.waitForResponse(
      (r) => r.url().endsWith(INVOKE_PATH) && (r.request().postData() ?? '').includes('|birthday_treat_for'),
    );
    await attach(page, JUMA.phone, JUMA.name);
    // The till offers the treat; the screen does not.
    expect(await (await offered).json()).toMatchObject({ ok: { grant_uuid: 'grant-juma' } });
    await page.waitForTimeout(300);
    expect(await page.getByRole('button', { name: /^Birthday treat/ }).count()).toBe(0);
  });

  test('a free-item treat adds its item, has its own row, goes with the customer and is used up by the sale', async () => {
    await handShiftTo(MANAGER);
    const page = await open();
    const sugar = piece(TREAT_ITEM);
    await scan(page, pieces[1], 1);
    await attach(page, '0722 000 011', JUMA.name);

    const offer = page.getByRole('button', { name: 'Birthday treat: Free sugar' });
    await offer.click();
    await cartLines(page).nth(1).locator('.name', { hasText: sugar.name }).waitFor();
    const row = totals(page).locator('.row', { hasText: 'Birthday treat: Free sugar' });
    await row.locator('dd', { hasText: `${M}${formatMoney(sugar.price_cents!)}` }).waitFor();

    // Taking the treat off keeps the item it added.
    await page.getByRole('button', { name: 'Remove birthday treat' }).click();
    await row.waitFor({ state: 'detached' });
    expect(await cartLines(page).count()).toBe(2);

    // Taken again, the item is on the sale already: no second line.
    await offer.click();
    await row.waitFor();
    expect(await cartLines(page).count()).toBe(2);

    // Another customer takes it off.
    await attach(page, AMINA.phone, AMINA.name);
    await row.waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: /^(Remove )?[Bb]irthday treat/ }).count()).toBe(0);

    await attach(page, JUMA.phone, JUMA.name);
    await offer.click();
    await row.waitFor();
    const total = pieces[1].price_cents!;
    await totals(page).locator('.row.total .visually-hidden', { hasText: formatMoney(total) }).waitFor();
    await page.getByRole('button', { name: /^Pay KES/ }).click();
    const pay = page.getByRole('dialog', { name: 'Pay' });
    await pay.getByRole('button', { name: `Exact ${formatMoney(total)}` }).click();
    await pay.getByRole('button', { name: /^Complete sale/ }).click();
    await page.getByRole('button', { name: /^New sale/ }).waitFor();
    expect(await loopback.driver.invoke('birthday_treat_for', { customerUuid: JUMA.uuid })).toBeNull();
  });
});

describe('a suspended sale', () => {
  test('comes back whole: customer, reward, treat, discount, age check and company account are on the sale recorded', async () => {
    if (seller !== MANAGER) await handShiftTo(MANAGER);
    const page = await open();
    const oil = piece(REWARD_ITEM);
    const drink = loopback.shop!.age_restricted[0];
    await scan(page, oil, 1);
    await searchField(page).fill(drink.barcode!);
    await searchField(page).press('Enter');
    await page.getByRole('dialog', { name: 'Customer is 18 or older?' }).getByRole('button', { name: 'Yes' }).click();
    await cartLines(page).locator('.name', { hasText: drink.name }).waitFor();

    const dialog = await findCustomer(page, MARY.phone);
    await dialog.getByRole('region', { name: 'Rewards' }).getByRole('listitem').filter({ hasText: 'Free cooking oil' })
      .getByRole('button', { name: 'Use' }).click();
    await customerButton(page).filter({ hasText: MARY.name }).waitFor();
    await page.getByRole('button', { name: 'Birthday treat: 10% off' }).click();
    await totals(page).locator('.row', { hasText: 'Birthday treat: 10% off' }).waitFor();
    await page.locator('.cart .actions').getByRole('button', { name: 'Discount' }).click();
    const discount = page.getByRole('dialog', { name: 'Discount on the whole sale' });
    await discount.getByRole('radio', { name: 'Percent off' }).click();
    await discount.getByRole('textbox', { name: 'Percent' }).fill('5');
    await discount.getByRole('button', { name: 'Regular customer', exact: true }).click();
    await discount.getByRole('button', { name: 'Apply discount' }).click();
    await discount.waitFor({ state: 'detached' });

    // The screen cannot charge a company account: the cart is parked with one, as another till may park it.
    await page.route(`**${INVOKE_PATH}`, async (route) => {
      const body = route.request().postDataJSON() as { key: string; args: string };
      if (!body.key.endsWith('|park_sale')) return route.fallback();
      const args = JSON.parse(body.args) as { cart: Record<string, unknown> };
      args.cart.billing_account_uuid = 'acct-mary';
      await route.fallback({ postData: JSON.stringify({ ...body, args: JSON.stringify(args) }) });
    });
    const rows = () => totals(page).locator('.row:not(.total)').allInnerTexts();
    await totals(page).locator('.row', { hasText: 'Sale discount (Regular customer)' }).waitFor();
    const rowsBefore = await rows();
    await page.getByRole('group', { name: 'Sale actions' }).getByRole('button', { name: 'Suspend' }).click();
    const suspend = page.getByRole('dialog', { name: 'Suspend this sale' });
    await suspend.getByRole('textbox', { name: 'Name (optional)' }).fill('Mary');
    await suspend.getByRole('button', { name: 'Suspend sale' }).click();
    await page.locator('.cart .empty-text', { hasText: 'No items' }).waitFor();
    await customerButton(page).filter({ hasText: 'Add customer' }).waitFor();

    await page.locator('.cart-buttons').getByRole('button', { name: 'Resume' }).click();
    const list = page.getByRole('dialog', { name: 'Suspended sales' });
    await list.locator('.parked-sale', { hasText: 'Mary' }).click();
    await list.waitFor({ state: 'detached' });
    await customerButton(page).filter({ hasText: MARY.name }).waitFor();
    await expect.poll(rows).toEqual(rowsBefore);
    // The age was confirmed before the sale was suspended.
    expect(await page.getByRole('dialog', { name: 'Customer is 18 or older?' }).count()).toBe(0);

    await page.getByRole('button', { name: /^Pay KES/ }).click();
    const pay = page.getByRole('dialog', { name: 'Pay' });
    await pay.getByRole('button', { name: /^Exact / }).click();
    await pay.getByRole('button', { name: /^Complete sale/ }).click();
    await page.getByRole('button', { name: /^New sale/ }).waitFor();

    await loopback.driver.invoke('sync_now');
    type Recorded = { type: string; payload: Record<string, unknown> & { items: Record<string, unknown>[] } };
    const recorded = (await loopback.requests('/api/v1/pos/mutations'))
      .flatMap((request) => (JSON.parse(request.body) as { mutations: Recorded[] }).mutations)
      .filter((m) => m.type === 'sale.recorded' && m.payload.customer_uuid === MARY.uuid);
    expect(recorded).toHaveLength(1);
    const sale = recorded[0].payload;
    expect(sale).toMatchObject({
      billing_account_uuid: 'acct-mary',
      birthday_grant_uuid: 'grant-mary',
      rewards: [expect.objectContaining({ reward_uuid: 'reward-oil' })],
    });
    expect(sale.discount_cents).toBeGreaterThan(0);
    expect(sale.items.find((item) => item.service_uuid === drink.uuid)).toMatchObject({
      age_confirmed_by_user_uuid: MANAGER.uuid,
    });
  });
});

describe('rewards that cannot be used', () => {
  test('offline with no points allowed offline the rewards "need the internet"', async () => {
    await loopback.scenario({
      branch: BRANCH,
      answers: [{ method: 'GET', path: '/api/v1/pos/changes', status: 503, times: 1 }],
    });
    await expect(loopback.driver.invoke('sync_now')).rejects.toMatchObject({ code: 'server_error' });
    const page = await open();
    const dialog = await findCustomer(page, AMINA.phone);
    const rewards = dialog.getByRole('region', { name: 'Rewards' });
    await rewards.getByText('Rewards need the internet.').waitFor();
    expect(await rewards.getByRole('button', { name: 'Use' }).count()).toBe(0);
  });

  test('with rewards off the customer card has no reward list', async () => {
    const settings = { capabilities: CAPABILITIES.filter((c) => c !== 'checkout_rewards') };
    await syncChanges(loopback, { branch: BRANCH }, [{ entity: 'tenant_settings', key: 'tenant', data: settings }]);
    const page = await open();
    const dialog = await findCustomer(page, AMINA.phone);
    await dialog.getByRole('region', { name: 'Customer card' }).getByRole('heading', { name: AMINA.name }).waitFor();
    expect(await dialog.getByRole('region', { name: 'Rewards' }).count()).toBe(0);
  });
});
