// The receipt preview's rules: which printed blocks show, how wide the paper is drawn, the line above the
// receipt, and the dots of a printed picture.
import QRCode from 'qrcode';

export interface Bitmap {
  width_dots: number;
  height_dots: number;
  rows: number[];
}

/** One printed block as the core lays it out, by its tag `block`; fields not listed are ignored. */
export interface ReceiptBlock {
  block: string;
  content?: string;
  align?: 'left' | 'centre' | 'right';
  bold?: boolean;
  double_width?: boolean;
  double_height?: boolean;
  left?: string;
  right?: string;
  indent?: number;
  data?: string;
  bitmap?: Bitmap;
  [field: string]: unknown;
}

/** The answer of "sale_receipt"; the fields the preview reads. */
export interface SaleReceipt {
  blocks: ReceiptBlock[];
  characters_per_line: number;
  supports_qr: boolean;
  printed_on_paper: boolean;
  voided: boolean;
}

/** The paper width before the receipt is there. */
export const WIDTH_LOADING = 360;

/** Pixels of paper for a printer's line width, between a narrow and a wide roll. */
export function paperWidth(charactersPerLine: number | null): number {
  if (charactersPerLine === null) return WIDTH_LOADING;
  return Math.min(380, Math.max(260, Math.round(charactersPerLine * 7.5)));
}

/** The page's alignment for a text block's; the layout writes "centre". */
export function textAlign(align: string | undefined): 'left' | 'center' | 'right' {
  if (align === 'centre' || align === 'center') return 'center';
  return align === 'right' ? 'right' : 'left';
}

/** Paper feeds and cuts leave no trace on screen. */
export function keptBlocks(blocks: readonly ReceiptBlock[]): ReceiptBlock[] {
  return blocks.filter((block) => block.block !== 'feed' && block.block !== 'cut');
}

/**
 * The line above the receipt. `note` undefined: the preview says "Not printed" itself once it knows; a note of
 * null says nothing and keeps that remark away.
 */
export function topLine(receipt: SaleReceipt | null, note: string | null | undefined): string {
  const parts: string[] = [];
  if (receipt?.voided) parts.push('Voided');
  if (note !== undefined) {
    if (note !== null && note !== '') parts.push(note);
  } else if (receipt !== null && !receipt.printed_on_paper) {
    parts.push('Not printed');
  }
  return parts.join(' · ');
}

/** The bytes one row of dots takes. */
export function bytesPerRow(widthDots: number): number {
  return Math.ceil(widthDots / 8);
}

/** Whether the dot at column x of row y is printed; the first dot of a byte is its highest bit. */
export function dotAt(bitmap: Bitmap, x: number, y: number): boolean {
  const byte = bitmap.rows[y * bytesPerRow(bitmap.width_dots) + Math.floor(x / 8)] ?? 0;
  return (byte & (128 >> x % 8)) !== 0;
}

/** The picture's pixels as RGBA: printed dots opaque black, the rest transparent. */
export function bitmapPixels(bitmap: Bitmap): Uint8ClampedArray {
  const { width_dots: width, height_dots: height } = bitmap;
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (dotAt(bitmap, x, y)) pixels[(y * width + x) * 4 + 3] = 255;
    }
  }
  return pixels;
}

/** A PNG of the bitmap, or null where the page has no drawing surface. */
export function drawBitmap(bitmap: Bitmap): string | null {
  if (typeof document === 'undefined' || bitmap.width_dots <= 0 || bitmap.height_dots <= 0) return null;
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width_dots;
  canvas.height = bitmap.height_dots;
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = canvas.getContext('2d');
  } catch {
    return null;
  }
  if (!context) return null;
  const image = context.createImageData(bitmap.width_dots, bitmap.height_dots);
  image.data.set(bitmapPixels(bitmap));
  context.putImageData(image, 0, 0);
  return canvas.toDataURL('image/png');
}

export const QR_OPTIONS = {
  type: 'image/png',
  width: 160,
  margin: 1,
  errorCorrectionLevel: 'M',
  color: { dark: '#0e0f0cff', light: '#ffffffff' },
} as const;

/** One PNG per distinct QR text of the blocks, made one after the other. */
export async function qrPictures(blocks: readonly ReceiptBlock[]): Promise<Map<string, string>> {
  const pictures = new Map<string, string>();
  for (const block of blocks) {
    if (block.block !== 'qr' || typeof block.data !== 'string' || pictures.has(block.data)) continue;
    pictures.set(block.data, await QRCode.toDataURL(block.data, QR_OPTIONS));
  }
  return pictures;
}
