// The printer setup form's rules: how transports read, which typed addresses are printers and the printer
// record the form saves.
import type { JsonObject } from './bridge';

/** A printer as "printers" and "save_printer" answer it. */
export interface PrinterRecord {
  id: string;
  name: string;
  transport: string;
  address: string;
  role: string;
  is_default: boolean;
  paper_width_mm: number;
  characters_per_line: number;
  code_page: string;
  drawer_pin: number | null;
  drawer_on_ms?: number;
  drawer_off_ms?: number;
  [field: string]: unknown;
}

/** A printer found by "discover_printers", or one typed in. */
export interface FoundPrinter {
  name: string;
  transport: string;
  address: string;
}

export type CodePage = 'cp858' | 'cp437';

export interface ReceiptOptions {
  paperWidth: 58 | 80;
  lettersPerLine: number;
  codePage: CodePage;
}

export type PrinterRole = 'receipt' | 'label';
export type LabelLanguage = 'tspl' | 'zpl';

export interface LabelOptions {
  labelLanguage: LabelLanguage;
  labelWidth: number;
  labelHeight: number;
  codePage: CodePage;
}

// "save_printer" takes only 58 or 80 mm paper for any role; the label size travels in its own fields.
export const LABEL_PAPER_WIDTH = 80;
export const LABEL_LETTERS = 32;
export const LABEL_GAP_MM = 2;

export const MIN_LETTERS = 24;
export const MAX_LETTERS = 64;
export const ADDRESS_PROBLEM = 'Type the printer address, like 192.168.1.50 or 192.168.1.50:9100.';

const TRANSPORT_LABELS: Readonly<Record<string, string>> = {
  network: 'Network',
  usb: 'USB',
  windows_spooler: 'Windows printer',
  serial: 'Serial port',
};

export function transportLabel(transport: string): string {
  return TRANSPORT_LABELS[transport] ?? '';
}

export function lettersFor(paperWidth: 58 | 80): number {
  return paperWidth === 58 ? 32 : 48;
}

/** A host name or IP address with an optional port of one to five digits: no scheme, no path. */
export function isNetworkAddress(address: string): boolean {
  return /^[A-Za-z0-9_.-]+(:\d{1,5})?$/.test(address);
}

/** The network printer a typed address names, or null when it is not a host with an optional port. */
export function typedPrinter(typed: string): FoundPrinter | null {
  const address = typed.trim();
  if (!isNetworkAddress(address)) return null;
  return { name: `Network printer at ${address}`, transport: 'network', address };
}

/** What a saved receipt printer sets in the form. */
export function receiptOptionsOf(saved: PrinterRecord): ReceiptOptions {
  return {
    paperWidth: saved.paper_width_mm === 58 ? 58 : 80,
    lettersPerLine: saved.characters_per_line,
    codePage: saved.code_page === 'cp437' ? 'cp437' : 'cp858',
  };
}

/** What a saved label printer sets in the form; a size left empty is 50 x 30 mm. */
export function labelOptionsOf(saved: PrinterRecord): LabelOptions {
  const size = (value: unknown, otherwise: number) => (typeof value === 'number' ? value : otherwise);
  return {
    labelLanguage: saved.label_language === 'zpl' ? 'zpl' : 'tspl',
    labelWidth: size(saved.label_width_mm, 50),
    labelHeight: size(saved.label_height_mm, 30),
    codePage: saved.code_page === 'cp437' ? 'cp437' : 'cp858',
  };
}

function printerConfig(chosen: FoundPrinter, saved: PrinterRecord | null, fields: JsonObject): JsonObject {
  return {
    id: saved?.id ?? '',
    name: chosen.name,
    transport: chosen.transport,
    address: chosen.address,
    paper_width_mm: fields.paper_width_mm,
    characters_per_line: fields.characters_per_line,
    code_page: fields.code_page,
    supports_qr: true,
    drawer_pin: saved?.drawer_pin ?? null,
    drawer_on_ms: saved?.drawer_on_ms ?? 50,
    drawer_off_ms: saved?.drawer_off_ms ?? 500,
    role: fields.role,
    label_language: fields.label_language ?? null,
    label_width_mm: fields.label_width_mm ?? null,
    label_height_mm: fields.label_height_mm ?? null,
    label_gap_mm: fields.label_gap_mm ?? null,
    baud_rate: chosen.transport === 'serial' ? 9600 : null,
    is_default: true,
  };
}

/** The record "save_printer" gets for the chosen printer as the default receipt printer. */
export function receiptPrinterConfig(
  chosen: FoundPrinter,
  options: ReceiptOptions,
  saved: PrinterRecord | null,
): JsonObject {
  return printerConfig(chosen, saved, {
    paper_width_mm: options.paperWidth,
    characters_per_line: options.lettersPerLine,
    code_page: options.codePage,
    role: 'receipt',
  });
}

/** The record "save_printer" gets for the chosen printer as the default label printer. */
export function labelPrinterConfig(chosen: FoundPrinter, options: LabelOptions, saved: PrinterRecord | null): JsonObject {
  return printerConfig(chosen, saved, {
    paper_width_mm: LABEL_PAPER_WIDTH,
    characters_per_line: LABEL_LETTERS,
    code_page: options.codePage,
    role: 'label',
    label_language: options.labelLanguage,
    label_width_mm: options.labelWidth,
    label_height_mm: options.labelHeight,
    label_gap_mm: LABEL_GAP_MM,
  });
}
