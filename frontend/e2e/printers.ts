/** A network receipt printer as "save_printer" takes it: 80 mm paper, 48 letters, no drawer unless given. */
export function networkReceiptPrinter(name: string, address: string, fields: Record<string, unknown> = {}) {
  return {
    id: '',
    name,
    transport: 'network',
    address,
    paper_width_mm: 80,
    characters_per_line: 48,
    code_page: 'cp858',
    supports_qr: true,
    drawer_pin: null as number | null,
    drawer_on_ms: 50,
    drawer_off_ms: 500,
    role: 'receipt',
    label_language: null,
    label_width_mm: null,
    label_height_mm: null,
    label_gap_mm: null,
    baud_rate: null,
    is_default: false,
    ...fields,
  };
}
