// @vitest-environment jsdom
// The scale barcode section on a fake till: the formats table and testing a label barcode.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { FakeTill } from '../../lib/appStore.fixture';
import ScaleBarcodeSection from './ScaleBarcodeSection.svelte';
import { alertText, hide, refusedText, settle, show, statusText, text, typeInto } from './section.fixture';

const formats = [
  {
    uuid: 'f-1',
    name: 'Deli weight',
    prefix: '21',
    item_code_length: 5,
    value_length: 5,
    value_type: 'weight',
    value_decimals: 3,
    has_value_check_digit: false,
  },
  {
    uuid: 'f-2',
    name: 'Butchery price',
    prefix: '22',
    item_code_length: 4,
    value_length: 5,
    value_type: 'price',
    value_decimals: 2,
    has_value_check_digit: true,
  },
];

let till: FakeTill;

beforeEach(() => {
  till = new FakeTill();
  till.answers.scale_barcode_formats = formats;
});

afterEach(() => {
  hide();
  till.close();
});

async function testCode(code: string) {
  typeInto('Test a label barcode', code);
  document.querySelector('form')!.requestSubmit();
  flushSync();
  await settle();
}

function rows(): string[][] {
  return Array.from(document.querySelectorAll('tr'), (tr) =>
    Array.from(tr.children, (cell) => cell.textContent!.trim()),
  );
}

describe('scale barcode section', () => {
  test('lists the formats in the order the till sent them, asking without a session', async () => {
    await show(ScaleBarcodeSection);
    expect(till.argsOf('scale_barcode_formats')).toEqual({});
    expect(rows()).toEqual([
      ['Name', 'Starts with', 'Item code', 'Value'],
      ['Deli weight', '21', '5 digits', 'Weight, 5 digits, 3 decimals'],
      ['Butchery price', '22', '4 digits', 'Price, 5 digits, 2 decimals, with check digit'],
    ]);
    expect(text()).toContain('Change these in the back office.');
  });

  test('no formats, or a failed listing', async () => {
    till.answers.scale_barcode_formats = [];
    await show(ScaleBarcodeSection);
    expect(text()).toContain('No scale barcode formats are set up.');
    hide();
    till.refusals.scale_barcode_formats = 'not_enrolled';
    await show(ScaleBarcodeSection);
    expect(alertText()).toBe(refusedText('not_enrolled'));
  });

  test('tests the trimmed barcode and shows the match', async () => {
    till.answers.lookup_code = {
      match: 'item',
      name: 'Beef',
      quantity: '1.250',
      embedded_price_cents: null,
      matched_by: 'scale_label',
    };
    await show(ScaleBarcodeSection);
    await testCode(' 2100012012507 ');
    expect(till.argsOf('lookup_code')).toEqual({ scanned: '2100012012507' });
    expect(statusText()).toBe('Beef: 1.25 kg (matched by scale label)');
  });

  test("a wrong check digit, then a failed lookup that keeps the last answer", async () => {
    till.answers.lookup_code = { match: 'bad_check_digit', code: '2100012012508' };
    await show(ScaleBarcodeSection);
    await testCode('2100012012508');
    expect(statusText()).toBe("That barcode's check digit is wrong.");
    delete till.answers.lookup_code;
    till.refusals.lookup_code = 'database_busy';
    await testCode('2100012012507');
    expect(alertText()).toBe(refusedText('database_busy'));
    expect(statusText()).toBe("That barcode's check digit is wrong.");
  });
});
