// @vitest-environment jsdom
// The scale section on a fake till: loading the active scale, the protocol framing, saving, reading, removing.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { FakeTill, staffSession } from '../../lib/appStore.fixture';
import ScaleSection from './ScaleSection.svelte';
import { alertText, field, findButton, hide, press, pressed, refusedText, show, statusText, text, typeInto } from './section.fixture';
import type { ScaleConfig, ScaleEntry } from './scaleRules';

const session = staffSession({ permissions: ['tenant.pos.devices.manage'] });
const approval = { approval_uuid: 'ap-1' };
const ports = [
  { port: '/dev/ttyUSB0', kind: 'usb', description: 'USB serial', usb_vendor_id: 1659, usb_product_id: 8963 },
  { port: '/dev/ttyS0', kind: 'other', description: '', usb_vendor_id: null, usb_product_id: null },
];

function entry(config: Partial<ScaleConfig> = {}, fields: Partial<ScaleEntry> = {}): ScaleEntry {
  return {
    id: 'sc-1',
    config: {
      id: 'sc-1',
      name: 'Mettler 8217',
      serial: { port: '/dev/ttyUSB0', baud_rate: 2400, data_bits: 7, parity: 'even', stop_bits: 1 },
      capacity_grams: 1500,
      division_grams: 2,
      make: 'Mettler',
      model: '8217',
      serial_number: 'SN-9',
      stamped_on: null,
      stamp_reference: null,
      is_active: true,
      protocol: 'mettler8217',
      ...config,
    },
    minimum_grams: 40,
    stamp: { status: 'not_recorded' },
    updated_at: 1766000000000,
    ...fields,
  };
}

let till: FakeTill;

beforeEach(() => {
  till = new FakeTill();
  till.answers = { serial_ports: ports, scale_status: null };
  appStore.session = session;
});

afterEach(() => {
  hide();
  appStore.session = null;
  till.close();
});

function sentConfig(): ScaleConfig {
  return till.argsOf('save_scale')!.config as ScaleConfig;
}

describe('scale section', () => {
  test('without a scale: the summary, the port chips and the Mettler framing', async () => {
    await show(ScaleSection);
    expect(text()).toContain('No scale is set up.');
    expect(text()).toContain('/dev/ttyUSB0 · USB serial');
    expect(text()).toContain('7 data bits, even parity, 1 stop bit');
    expect(pressed()).toEqual(['Mettler Toledo 8217', '9600']);
    expect(findButton('Read the scale')).toBeUndefined();
  });

  test('no ports shows the cable hint', async () => {
    till.answers.serial_ports = [];
    await show(ScaleSection);
    expect(text()).toContain("No serial ports found. Plug the scale's cable in, then open this page again.");
  });

  test('choosing CAS DB-II and back to Mettler switches the framing and keeps the speed', async () => {
    await show(ScaleSection);
    await press('19200');
    await press('CAS DB-II');
    expect(text()).toContain('8 data bits, no parity, 1 stop bit');
    expect(field('Scale ID').value).toBe('1');
    await press('Mettler Toledo 8217');
    expect(text()).toContain('7 data bits, even parity, 1 stop bit');
    expect(pressed()).toEqual(['Mettler Toledo 8217', '19200']);
  });

  test('loads the active scale into the form with its chips pressed', async () => {
    till.answers.scale_status = entry({}, { stamp: { status: 'current', expires_on: '2027-05-01', days_left: 134 } });
    await show(ScaleSection);
    expect(text()).toContain('Mettler 8217 on /dev/ttyUSB0. Smallest weight it may sell: 40 g. Stamp valid until 2027-05-01.');
    expect(pressed()).toEqual(['Mettler Toledo 8217', '/dev/ttyUSB0 · USB serial', '2400']);
    expect(field('Capacity, Max (kg)').value).toBe('1.5');
    expect(field('Division, e (g)').value).toBe('2');
    expect(field('Serial number').value).toBe('SN-9');
  });

  test('a failed port listing shows the problem and loads no scale', async () => {
    till.refusals.serial_ports = 'database_busy';
    till.answers.scale_status = entry();
    await show(ScaleSection);
    expect(alertText()).toBe(refusedText('database_busy'));
    expect(till.commands()).not.toContain('scale_status');
  });

  test('saves capacity 15 and division 5 in grams with the approval, then shows the saved scale', async () => {
    till.answers.save_scale = entry({ name: 'Scale', capacity_grams: 15000, division_grams: 5 });
    await show(ScaleSection, { approval });
    await press('/dev/ttyUSB0 · USB serial');
    await press('Save scale');
    const args = till.argsOf('save_scale')!;
    expect(args.approval).toEqual(approval);
    expect(args.session).toEqual(session);
    expect(sentConfig()).toMatchObject({ id: null, name: 'Scale', capacity_grams: 15000, division_grams: 5 });
    expect(statusText()).toBe('Scale saved.');
    expect(text()).toContain('Scale on /dev/ttyUSB0. Smallest weight it may sell: 40 g. No Weights and Measures stamp recorded.');
    expect(findButton('Read the scale')).toBeDefined();
  });

  test.each([
    ['no chosen port', false, () => {}],
    ['a capacity of 0', true, () => typeInto('Capacity, Max (kg)', '0')],
    ['an empty division', true, () => typeInto('Division, e (g)', '')],
  ])('%s shows the plate message and calls nothing', async (_, choosePort, change) => {
    await show(ScaleSection);
    if (choosePort) await press('/dev/ttyS0');
    change();
    await press('Save scale');
    expect(alertText()).toBe('Choose the port and type the capacity (Max) and division (e) from the scale plate.');
    expect(till.commands()).not.toContain('save_scale');
  });

  test('an invalid frame description shows the JSON message and calls nothing', async () => {
    await show(ScaleSection);
    await press('/dev/ttyS0');
    await press('Other (frame description)');
    typeInto('Frame description (see the scales guide)', '{"terminator": ');
    await press('Save scale');
    expect(alertText()).toBe('The frame description is not valid JSON.');
    expect(till.commands()).not.toContain('save_scale');
  });

  test("a refused save shows the till's text and keeps the fields", async () => {
    till.refusals.save_scale = 'approval_invalid';
    await show(ScaleSection, { approval });
    await press('/dev/ttyS0');
    typeInto('Make', 'CAS');
    await press('Save scale');
    expect(alertText()).toBe(refusedText('approval_invalid'));
    expect(field('Make').value).toBe('CAS');
  });

  test('reads the scale and shows the reading', async () => {
    till.answers.scale_status = entry();
    till.answers.test_scale = { grams: 95, stable: true, net: false, below_minimum: true };
    await show(ScaleSection);
    await press('Read the scale');
    expect(till.argsOf('test_scale')).toEqual({ session });
    expect(text()).toContain('95 g, steady, below the smallest weight it may sell.');
  });

  test('removes the scale without asking; the fields stay and save as a new scale', async () => {
    till.answers.scale_status = entry();
    till.answers.test_scale = { grams: 1250, stable: true, net: null, below_minimum: false };
    till.answers.remove_scale = null;
    till.answers.save_scale = entry({ id: 'sc-2' }, { id: 'sc-2' });
    await show(ScaleSection, { approval });
    await press('Read the scale');
    await press('Remove scale');
    expect(till.argsOf('remove_scale')).toEqual({ session, scaleId: 'sc-1', approval });
    expect(statusText()).toBe('Scale removed.');
    expect(text()).toContain('No scale is set up.');
    expect(text()).not.toContain('1250 g');
    expect(field('Capacity, Max (kg)').value).toBe('1.5');
    await press('Save scale');
    expect(sentConfig()).toMatchObject({ id: null, capacity_grams: 1500, serial: { port: '/dev/ttyUSB0', baud_rate: 2400 } });
  });

  test('a continuous scale loads its frame description as JSON text', async () => {
    const format = { terminator: 'cr', unit: 'fixed_grams' };
    till.answers.scale_status = entry({
      protocol: 'continuous',
      format,
      serial: { port: '/dev/ttyS0', baud_rate: 9600, data_bits: 8, parity: 'none', stop_bits: 1 },
    });
    await show(ScaleSection);
    expect(JSON.parse(field('Frame description (see the scales guide)').value)).toEqual(format);
    expect(pressed()[0]).toBe('Other (frame description)');
  });
});
