// The scale section's texts and the settings it sends: plate numbers, stamp state, test readings.

export type ScaleProtocol = 'mettler8217' | 'cas_db2' | 'continuous';
export type Parity = 'none' | 'even' | 'odd';

export interface SerialSettings {
  port: string;
  baud_rate: number;
  data_bits: number;
  parity: Parity;
  stop_bits: number;
}

export type ScaleStamp =
  | { status: 'not_recorded' }
  | { status: 'current' | 'due_soon'; expires_on: string; days_left: number }
  | { status: 'expired'; expired_on: string; days_over: number };

export interface ScaleConfig {
  id: string | null;
  name: string;
  serial: SerialSettings;
  capacity_grams: number;
  division_grams: number;
  make: string;
  model: string;
  serial_number: string;
  stamped_on: string | null;
  stamp_reference: string | null;
  is_active: boolean;
  protocol: ScaleProtocol;
  scale_id?: number;
  format?: unknown;
  [field: string]: unknown;
}

export interface ScaleEntry {
  id: string;
  config: ScaleConfig;
  minimum_grams: number;
  stamp: ScaleStamp;
  updated_at: number;
}

export interface ScaleTestReading {
  grams: number;
  stable: boolean;
  net: boolean | null;
  below_minimum: boolean;
}

export interface SerialPort {
  port: string;
  kind: string;
  description: string;
}

export const DEFAULT_FRAME_DESCRIPTION =
  '{"terminator": "cr_lf", "unit": "from_frame", "stable_marker": "ST", "unstable_marker": "US"}';

export const PLATE_PROBLEM = 'Choose the port and type the capacity (Max) and division (e) from the scale plate.';
export const FRAME_PROBLEM = 'The frame description is not valid JSON.';

/** The serial framing each protocol talks. */
export function framingOf(protocol: ScaleProtocol): { dataBits: number; parity: Parity } {
  return protocol === 'mettler8217' ? { dataBits: 7, parity: 'even' } : { dataBits: 8, parity: 'none' };
}

/** Kilograms as typed in the capacity field: 15000 g gives "15", 1500 g gives "1.5". */
export function capacityText(grams: number): string {
  return String(grams / 1000);
}

export function serialLine(dataBits: number, parity: Parity): string {
  return `${dataBits} data bits, ${parity === 'none' ? 'no' : parity} parity, 1 stop bit`;
}

export function stampText(stamp: ScaleStamp): string {
  switch (stamp.status) {
    case 'current':
      return `Stamp valid until ${stamp.expires_on}.`;
    case 'due_soon':
      return `Stamp expires on ${stamp.expires_on}, in ${stamp.days_left} days. Book the stamp.`;
    case 'expired':
      return `Stamp expired on ${stamp.expired_on}. Book the stamp.`;
    default:
      return 'No Weights and Measures stamp recorded.';
  }
}

export function scaleSummary(entry: ScaleEntry | null): string {
  if (entry === null) return 'No scale is set up.';
  const { config } = entry;
  return `${config.name} on ${config.serial.port}. Smallest weight it may sell: ${entry.minimum_grams} g. ${stampText(entry.stamp)}`;
}

export function readingText(reading: ScaleTestReading): string {
  return (
    `${reading.grams} g, ${reading.stable ? 'steady' : 'still moving'}` +
    (reading.net === true ? ', net' : '') +
    (reading.below_minimum ? ', below the smallest weight it may sell' : '') +
    '.'
  );
}

/** What the scale form holds, as typed. */
export interface ScaleForm {
  id: string | null;
  protocol: ScaleProtocol;
  port: string;
  speed: number;
  dataBits: number;
  parity: Parity;
  scaleId: number;
  frameDescription: string;
  capacity: string;
  division: string;
  make: string;
  model: string;
  serialNumber: string;
  stampedOn: string;
  stampReference: string;
}

// An empty field reads as 0, which the plate check refuses.
function plateNumber(text: string): number {
  return text.trim() === '' ? 0 : Number(text.trim());
}

/** The settings to save from the form, or the problem that stops the save. */
export function scaleConfigFrom(form: ScaleForm): { config: ScaleConfig } | { problem: string } {
  const capacity = Math.round(plateNumber(form.capacity) * 1000);
  const division = Math.round(plateNumber(form.division));
  if (form.port === '' || !Number.isFinite(capacity) || !Number.isFinite(division) || capacity <= 0 || division <= 0) {
    return { problem: PLATE_PROBLEM };
  }
  let format: unknown;
  if (form.protocol === 'continuous') {
    try {
      format = JSON.parse(form.frameDescription);
    } catch {
      return { problem: FRAME_PROBLEM };
    }
  }
  const make = form.make.trim();
  const model = form.model.trim();
  const stampReference = form.stampReference.trim();
  const config: ScaleConfig = {
    id: form.id,
    name: `${make} ${model}`.trim() || 'Scale',
    serial: { port: form.port, baud_rate: form.speed, data_bits: form.dataBits, parity: form.parity, stop_bits: 1 },
    capacity_grams: capacity,
    division_grams: division,
    make,
    model,
    serial_number: form.serialNumber.trim(),
    stamped_on: form.stampedOn === '' ? null : form.stampedOn,
    stamp_reference: stampReference === '' ? null : stampReference,
    is_active: true,
    protocol: form.protocol,
  };
  if (form.protocol === 'cas_db2') config.scale_id = form.scaleId;
  if (form.protocol === 'continuous') config.format = format;
  return { config };
}
