// Scenarios of the demo back office: what it answers the till, set per test file over its loopback control
// route (POST /test/scenario on its own 127.0.0.1 server). Setting one replaces the whole scenario in force
// (what it leaves out takes the demo's defaults: enrolment approved at once, cashier Achieng 1234, manager
// Wanjiru 4826, four items) and forgets the requests received so far.
//
//   // before the till is set up, so the download brings the scenario's branch:
//   const loopback = await startLoopback({ till: 'set_up', scenario: { branch: { shop: { items: 200 } } } });
//   const shop = loopback.shop!;                     // what the generated shop holds
//   // or later, for a till still to enrol:
//   const lb = await startLoopback({ till: 'enrolment' });
//   await lb.scenario({ enrolment: { user_code: 'ABCDEFG', pending: 1, receipt_prefix: 'T1-' } });
//   await lb.scenario({ enrolment: { outcome: 'access_denied' } });
//   await lb.scenario({ branch: { page_sizes: { staff: 1 }, missing: ['tax_rate'],
//                                 fail_once: [{ entity: 'catalogue_item', page: 1 }] } });
//   await lb.scenario({ refuse: [{ type: 'sale.recorded', error_code: 'validation_failed', message: 'No shift' }] });
//   await lb.scenario({ mpesa: { payments: [{ uuid: 'p1', trans_id: 'SGL1234567', amount_cents: 50000 }],
//                                taken: ['p1'] } });
//   const reserves = await lb.requests('/api/v1/pos/mpesa/payments/p1/reserve');
//   // any route answered otherwise, before the scenario's own answer (here once, then as usual):
//   await lb.scenario({ answers: [{ method: 'GET', path: '/api/v1/pos/device', status: 403,
//                                   body: { error_code: 'device_revoked' }, times: 1 }] });
//   // a catalogue change for the next sync:
//   await lb.scenario({ answers: [{ path: '/api/v1/pos/changes', times: 1, body: { next_since: 2, has_more: false,
//     changes: [{ seq: 2, entity: 'catalogue_item', operation: 'upsert', key: 'demo-bread', data: {...} }] } }] });
//   // bills shared between two tills (see second_till.ts), kept by the back office's model of them:
//   await lb.scenario({ branch: {...}, shared_bills: {} });
//
// Paths of the till's routes are under "/api/v1" (the address the till is given ends in it).
import { request } from 'node:https';

export type PollAnswer = 'authorization_pending' | 'slow_down' | 'access_denied' | 'expired_token' | 'approved';

export interface EnrolmentScenario {
  user_code?: string; // default "DEMO-0001"
  device_code?: string;
  expires_in?: number; // seconds, default 600
  interval?: number; // seconds between polls, default 1
  // "authorization_pending" this many times, then `outcome` (default "approved") for every later poll.
  pending?: number;
  outcome?: PollAnswer;
  // Instead of pending/outcome: the poll answers in order, the last one repeating.
  polls?: PollAnswer[];
  device_name?: string; // default "Demo till"
  receipt_prefix?: string; // default "DEMO-"
}

export interface ScenarioStaff {
  uuid: string;
  name: string;
  role?: string; // default "cashier"
  pin?: string;
  permissions?: string[];
  // false: the downloaded record has no PIN hash, so the till asks the back office ("/pos/staff/pin-check"),
  // which accepts `pin` and answers the record with its hash. Default true.
  till_pin?: boolean;
  // Further members of the staff record, as the download carries them (pin_lookup, is_active, ...).
  [member: string]: unknown;
}

// A generated shop: every count optional (defaults in brackets).
export interface ShopOptions {
  items?: number; // sold by the piece, with EAN-13 barcodes (40); 100000 is fine, pages are made on demand
  weighed?: number; // sold by the kilogram, with PLU codes for the price-label scale format "21" (4)
  bottles?: number; // carrying the "Bottle deposit" item (3)
  age_restricted?: number; // (3)
  packages?: number; // packs with contents (2)
  quick_key_pages?: number; // (3)
  keys_per_page?: number; // a category key first, then items (8)
  out_of_stock?: number; // items by the piece that track stock and stand at -2 (1)
  mpesa_payments?: number; // unclaimed payments listed at "/pos/mpesa/payments" (3)
}

export interface BranchScenario {
  staff?: ScenarioStaff[];
  items?: Record<string, unknown>[]; // catalogue_item records, instead of the demo's four
  shop?: ShopOptions; // a generated shop instead of `items`
  // Further entities (or replacements, e.g. tenant_settings), as record lists.
  entities?: Record<string, Record<string, unknown>[]>;
  page_sizes?: Record<string, number>; // at most this many records a page for that entity
  missing?: string[]; // listed in the summary, their pages answer 404
  fail_once?: { entity: string; page?: number; status?: number }[]; // page counted from 1; 503 by default
  // The branch lets staff with a till PIN sign in by PIN alone (quick PIN): a "branch" record with the
  // lookup key, and each staff record with its PIN's lookup digest. The till takes six-digit PINs only.
  quick_sign_in?: boolean;
}

export interface Refusal {
  type?: string; // the mutation type ("sale.recorded", ...); any when left out
  error_code?: string; // default "validation_failed"; "depends_on_rejected" makes the till hold it
  message?: string;
  errors?: Record<string, string[]>;
  times?: number; // how many mutations it refuses; every one when left out
}

export interface MpesaPayment {
  uuid: string;
  trans_id: string;
  amount_cents: number;
  payer_name?: string;
  msisdn_masked?: string;
  location_uuid?: string;
  status?: string; // default "unclaimed"
  minutes_ago?: number; // trans_time is set this long before each listing (1)
  [member: string]: unknown;
}

// Given in place of the scenario's own answer to that method and path ("/api/v1/..."), in list order.
export interface ScriptedAnswer {
  method?: string; // default "GET"
  path: string;
  status?: number; // default 200
  body?: unknown; // sent as JSON; left out, the body is empty
  times?: number; // how many requests it answers; every one when left out
  body_base64?: string; // instead of `body`: these bytes (a picture), sent as `content_type`
  content_type?: string; // default "application/octet-stream"
  headers?: Record<string, string>; // sent with it, e.g. { 'X-Pos-Min-App-Version': '9.0.0' }
}

// A till of a branch whose bills are shared; the enrolments hand them out in order.
export interface BranchDevice {
  uuid: string;
  name: string; // the holder other tills name
  code?: string; // default "D1", "D2", ...
  receipt_prefix: string;
  token: string; // its access token, by which the back office knows it
}

export interface Scenario {
  enrolment?: EnrolmentScenario;
  branch?: BranchScenario;
  pin_check_status?: number; // every PIN check answers this status (e.g. 503)
  refuse?: Refusal[]; // outbox mutations answered "rejected"; the rest "applied"
  // Payments listed (and reservable; a reserved one is listed as "reserved" until released). A payment in
  // `taken` answers 409 to its reservation. Without this or a shop's payments the route answers 404.
  mpesa?: { payments?: MpesaPayment[]; taken?: string[] };
  answers?: ScriptedAnswer[];
  // The back office keeps the branch's bills (made by the first scenario with this, kept for good): pushed bill
  // changes applied or refused as conflicts, changed bills pulled by every till, payment holds. The first
  // enrolment gets the first device, the next the second; by default the demo's own ("Demo till", "DEMO-") and
  // "Till 2" ("DEMO2-"). The download's changes end at 0; a scripted change with a later seq skips bills.
  // Not with `refuse`.
  shared_bills?: { devices?: BranchDevice[] };
}

export interface ShopItem {
  uuid: string;
  name: string;
  barcode?: string;
  sku?: string;
  price_cents?: number;
  plu_code?: string;
  package_items?: { service_uuid?: string; name: string; quantity: number }[];
}

// What a generated shop holds: the first few of each kind.
export interface ShopSummary {
  item_count: number;
  deposit_item: ShopItem;
  pieces: ShopItem[];
  // Each with a price label for `label_grams` (250) that costs `label_cents`.
  weighed: (ShopItem & { label: string; label_grams: number; label_cents: number })[];
  bottles: ShopItem[];
  age_restricted: ShopItem[];
  packages: ShopItem[];
  out_of_stock: ShopItem[];
  categories: { uuid: string; name: string }[];
  quick_keys: { layout_uuid: string | null; pages: number; keys_per_page: number };
  mpesa_payments: MpesaPayment[];
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  body: string;
}

// One call to the demo's control routes; `url` is its till address ("https://127.0.0.1:<port>/api/v1").
export function controlCall(url: string, ca: string, method: 'GET' | 'POST', path: string, body?: unknown) {
  const target = new URL(path, new URL(url).origin);
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise<unknown>((resolve, reject) => {
    const call = request(
      target,
      { method, ca, headers: payload ? { 'Content-Type': 'application/json' } : {} },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => {
          const answer = text ? (JSON.parse(text) as unknown) : null;
          if (res.statusCode === 200) resolve(answer);
          else reject(new Error(`the demo back office refused ${method} ${path}: ${text}`));
        });
      },
    );
    call.on('error', reject);
    call.end(payload);
  });
}

// The scale price label ("21", five-digit item code, five-digit price in cents, EAN-13 check digit).
export function scalePriceLabel(plu: string, priceCents: number): string {
  const code = `21${plu.padStart(5, '0')}${String(priceCents).padStart(5, '0')}`;
  return code + ean13CheckDigit(code);
}

export function ean13CheckDigit(twelve: string): string {
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(twelve[i]) * (i % 2 === 0 ? 1 : 3);
  return String((10 - (sum % 10)) % 10);
}
