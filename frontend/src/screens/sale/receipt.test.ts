// The receipt preview's rules: paper width, the blocks shown, the line above the receipt, the dots of a picture
// and the QR pictures.
import { describe, expect, test } from 'vitest';
import {
  bitmapPixels,
  keptBlocks,
  paperWidth,
  qrPictures,
  topLine,
  type Bitmap,
  type ReceiptBlock,
  type SaleReceipt,
} from './receipt';

function receipt(fields: Partial<SaleReceipt> = {}): SaleReceipt {
  return { blocks: [], characters_per_line: 42, supports_qr: true, printed_on_paper: true, voided: false, ...fields };
}

/** The printed dots as rows of "#" and ".". */
function dots(bitmap: Bitmap): string[] {
  const pixels = bitmapPixels(bitmap);
  const rows: string[] = [];
  for (let y = 0; y < bitmap.height_dots; y++) {
    let row = '';
    for (let x = 0; x < bitmap.width_dots; x++) row += pixels[(y * bitmap.width_dots + x) * 4 + 3] === 255 ? '#' : '.';
    rows.push(row);
  }
  return rows;
}

describe('paper width', () => {
  test.each([
    [20, 260],
    [32, 260],
    [42, 315],
    [48, 360],
    [64, 380],
    [null, 360],
  ])('%s characters a line are drawn %i pixels wide', (characters, width) => {
    expect(paperWidth(characters)).toBe(width);
  });
});

test('feeds and cuts are dropped and the other blocks keep their order', () => {
  const blocks: ReceiptBlock[] = [
    { block: 'text', content: 'Mama Oliech' },
    { block: 'feed' },
    { block: 'cut' },
    { block: 'image', bitmap: { width_dots: 8, height_dots: 1, rows: [255] } },
    { block: 'divider' },
  ];
  expect(keptBlocks(blocks).map((block) => block.block)).toEqual(['text', 'image', 'divider']);
});

describe('the line above the receipt', () => {
  test.each<[string, SaleReceipt | null, string | null | undefined, string]>([
    ['nothing while loading', null, undefined, ''],
    ['printed, without a note', receipt(), undefined, ''],
    ['never printed, without a note', receipt({ printed_on_paper: false }), undefined, 'Not printed'],
    ['voided and never printed', receipt({ voided: true, printed_on_paper: false }), undefined, 'Voided · Not printed'],
    ['a note in place of the own remark', receipt({ printed_on_paper: false }), 'Printing…', 'Printing…'],
    ['a note of none keeps the remark away', receipt({ printed_on_paper: false }), null, ''],
    ['voided with a note', receipt({ voided: true }), 'Printed', 'Voided · Printed'],
  ])('%s', (_name, answer, note, line) => {
    expect(topLine(answer, note)).toBe(line);
  });
});

describe('bitmap dots', () => {
  test('the first dot of a byte is its highest bit, each row takes whole bytes', () => {
    // 10 dots wide: two bytes a row.
    const bitmap: Bitmap = { width_dots: 10, height_dots: 2, rows: [0b10000001, 0b01000000, 0b00000000, 0b11000000] };
    expect(dots(bitmap)).toEqual(['#......#.#', '........##']);
  });

  test('bytes missing from the list draw blank dots', () => {
    const bitmap: Bitmap = { width_dots: 10, height_dots: 3, rows: [0xff, 0xff] };
    expect(dots(bitmap)).toEqual(['##########', '..........', '..........']);
  });

  test('unprinted dots are transparent and printed ones opaque black', () => {
    const pixels = bitmapPixels({ width_dots: 2, height_dots: 1, rows: [0b10000000] });
    expect(Array.from(pixels)).toEqual([0, 0, 0, 255, 0, 0, 0, 0]);
  });
});

test('two QR blocks with the same text share one PNG picture', async () => {
  const pictures = await qrPictures([
    { block: 'qr', data: 'https://r.example/T01-42' },
    { block: 'text', content: 'Thank you' },
    { block: 'qr', data: 'https://r.example/T01-42' },
    { block: 'qr', data: 'https://r.example/T01-43' },
  ]);
  expect([...pictures.keys()]).toEqual(['https://r.example/T01-42', 'https://r.example/T01-43']);
  for (const picture of pictures.values()) expect(picture).toMatch(/^data:image\/png;base64,/);
});
