// @vitest-environment jsdom
// The weigh dialog on a fake till: reading the scale, zeroing it, and typing the weight instead.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { staffSession } from '../../lib/appStore.fixture';
import { SaleTill } from './saleTill.fixture';
import type { ScaleReading } from './weigh';
import WeighDialog from './WeighDialog.svelte';

const READING: ScaleReading = {
  reading_uuid: 'read-1',
  quantity: '1.250',
  unit_symbol: 'kg',
  net: true,
  stamp: { status: 'due_soon', expires_on: '2027-01-10' },
};

let till: SaleTill;
let dialog: ReturnType<typeof mount> | null = null;
let weighed: ScaleReading[];
let typedWeights: number[];

async function open(): Promise<void> {
  dialog = mount(WeighDialog, {
    target: document.body,
    props: {
      itemUuid: 'item-meat',
      name: 'Beef',
      priceCents: 500,
      onweighed: (reading: ScaleReading) => weighed.push(reading),
      ontyped: (milli: number) => typedWeights.push(milli),
      onclose: () => {},
    },
  });
  await settle();
}

async function settle(): Promise<void> {
  flushSync();
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

function text(): string {
  return document.body.textContent?.replace(/\s+/g, ' ') ?? '';
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function click(name: string): Promise<void> {
  button(name).click();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  till = new SaleTill();
  till.answers = { ...till.answers, read_scale_weight: READING, zero_scale: null, tare_scale: null };
  appStore.session = staffSession();
  appStore.scaleProblem = 'The scale does not answer.';
  weighed = [];
  typedWeights = [];
});

afterEach(() => {
  if (dialog) unmount(dialog);
  dialog = null;
  appStore.session = null;
  till.close();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

test('opening reads the scale once and shows the weight, its amount and the stamp warning', async () => {
  await open();
  expect(till.callsOf('read_scale_weight')).toEqual([
    { session: staffSession(), itemUuid: 'item-meat', variantUuid: null },
  ]);
  expect(text()).toContain('On the scale 1.25 kg KES 6.25 at KES 5 a kg · net weight');
  expect(text()).toContain('Weights and Measures stamp expires on 2027-01-10.');
  expect(appStore.scaleProblem).toBeNull();
  await click('Add');
  expect(weighed).toEqual([READING]);
});

test('"Weigh again" waits for the running read', async () => {
  till.holding.add('read_scale_weight');
  await open();
  expect(text()).toContain('Reading the scale…');
  expect(button('Weigh again').disabled).toBe(true);
  expect(button('Add').disabled).toBe(true);
  till.held.read_scale_weight[0].answer(READING);
  await settle();
  expect(button('Weigh again').disabled).toBe(false);
});

test.each(['Zero', 'Tare'])('"%s" empties the reading until the goods are weighed again', async (name) => {
  await open();
  await click(name);
  expect(till.commands()).toContain(name === 'Zero' ? 'zero_scale' : 'tare_scale');
  expect(text()).toContain('Put the goods on the scale.');
  expect(button('Add').disabled).toBe(true);
});

test('a failed read drops the reading and says why', async () => {
  await open();
  till.refusals.read_scale_weight = 'session_expired';
  await click('Weigh again');
  expect(text()).toContain('You were signed out. Sign in again.');
  expect(button('Add').disabled).toBe(true);
});

test('a typed weight is checked, then added in thousandths', async () => {
  await open();
  await click('Type the weight');
  const input = document.querySelector('input') as HTMLInputElement;
  for (const bad of ['0', '1.2345', '1234567', '1,5']) {
    input.value = bad;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    await click(`Add ${bad} kg`);
    expect(text()).toContain('Type the weight in kg, up to three decimals.');
  }
  input.value = '0.5';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  await click('Add 0.5 kg');
  expect(typedWeights).toEqual([500]);
});

test('without a signed-in session the scale is not asked', async () => {
  appStore.session = null;
  await open();
  await click('Zero');
  await click('Tare');
  await click('Weigh again');
  expect(till.commands()).toEqual([]);
});
