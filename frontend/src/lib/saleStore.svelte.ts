// The retail sale in progress: its cart lines and everything the selling commands need beside them, the display
// facts per line, the last pricing and the pay screen's drafts. Every change of the cart goes through one of the
// operations here and prices the cart again, with at most one "price_cart" call in flight and one more queued.
import { appStore } from './appStore.svelte';
import {
  tillCommands,
  toCommandFailure,
  type Approval,
  type CommandFailure,
  type JsonObject,
  type JsonValue,
  type Session,
} from './bridge';
import {
  adoptPricedQuantities,
  allowsDecimals,
  buildQuantityIndex,
  defaultLineMeta,
  inCartQuantity,
  isDepositLine,
  isSavedCartDraft,
  isWeighedLine,
  newLineUuid,
  sameJson,
  type CartLineFields,
  type CartQuantityIndex,
  type CatalogueItemUnits,
  type InCartQuantity,
  type LineMeta,
} from './cart_lines';
import { parseQuantity, quantityFromMilli } from './format';

export { defaultLineMeta, type LineMeta } from './cart_lines';

/** What the catalogue panel's tiles read about the cart: quantities by item and by item, variant and unit. */
export type CartPresence = CartQuantityIndex;
export type Presence = InCartQuantity;

export const cartPresence: (
  lines: readonly CartLineFields[],
  meta: Readonly<Record<string, LineMeta | undefined>>,
) => CartPresence = buildQuantityIndex;

export const presenceFor: (
  presence: CartPresence,
  itemUuid: string | null | undefined,
  variantUuid?: string | null,
  unitUuid?: string | null,
) => Presence | null = inCartQuantity;

export interface CartItem {
  source: string;
  item_uuid?: string | null;
  variant_uuid?: string | null;
  item_unit_uuid?: string | null;
  name?: string;
  tax_code?: string | null;
  [field: string]: unknown;
}

/** A cart line; lines that came from the core keep every field they brought. */
export interface CartLine extends CartLineFields {
  item: CartItem;
  unit_price_override_cents?: number | null;
  discount_cents?: number;
  discount_basis_points?: number | null;
  discount_reason?: string | null;
  apply_membership?: boolean;
  scanned_barcode?: string | null;
  note?: string | null;
  [field: string]: unknown;
}

export interface Redemption {
  reward_uuid: string | null;
  line_index: number | null;
  [field: string]: unknown;
}

export interface AgeCheck {
  confirmed_by_staff_uuid: string;
  confirmed_at: number;
}

export type BirthdayTreatKind =
  | { kind: 'percent_off'; percent: number }
  | { kind: 'free_item'; catalogue_item_uuid: string | null };

export interface CartBirthdayTreat {
  grant_uuid: string;
  description: string;
  kind: BirthdayTreatKind;
  free_line_uuid: string | null;
}

export interface BirthdayTreatOffer {
  grant_uuid: string;
  customer_uuid: string;
  description: string;
  kind: 'percent_off' | 'free_item' | string;
  percent_off: number | null;
  item_uuid: string | null;
  item_name: string | null;
  valid_to: string;
}

export interface CustomerReward {
  reward_uuid: string;
  title?: string;
  [field: string]: unknown;
}

export interface CustomerSummary {
  customer_uuid: string;
  name?: string | null;
  phone?: string;
  credit_enabled?: boolean;
  rewards?: CustomerReward[];
  [field: string]: unknown;
}

export interface PricedLine {
  line_uuid: string;
  item_uuid?: string | null;
  name: string;
  quantity: string;
  unit_symbol?: string | null;
  unit_price_cents: number;
  price_cents?: number;
  charged_cents?: number;
  age_restricted?: boolean;
  [field: string]: unknown;
}

export interface PricedCart {
  lines: PricedLine[];
  total_cents: number;
  [field: string]: unknown;
}

/** The answer of "price_cart"; `aligned_cart` is always emptied before the answer is kept. */
export interface PriceCartReply {
  priced: PricedCart;
  points_estimate: number | null;
  aligned_cart: Cart | null;
  [field: string]: unknown;
}

/** One payment added on the pay screen. */
export interface PayDraft {
  key: string;
  label: string;
  tender: JsonObject;
}

/** The cart as "price_cart", "complete_sale" and "park_sale" take it. */
export interface Cart {
  lines: CartLine[];
  sale_discount_cents: number;
  sale_discount_basis_points: number | null;
  sale_discount_reason: string | null;
  customer_uuid: string | null;
  redemptions: Redemption[];
  catalogue_seq: number | null;
  billing_account_uuid: string | null;
  age_check: AgeCheck | null;
  birthday_treat: CartBirthdayTreat | null;
}

/** The sale as it is kept on the till while it is open. */
export interface SaleSnapshot {
  version: 1;
  cart: Cart;
  meta: Record<string, LineMeta>;
  customer: CustomerSummary | null;
  approvals: Approval[];
  started_at: number | null;
  selected: number | null;
  pay_drafts: PayDraft[];
  paying: boolean;
}

export interface CatalogueInput {
  itemUuid: string | null;
  variantUuid: string | null;
  itemUnitUuid: string | null;
  quantityMilli: number;
  embeddedPriceCents: number | null;
  scannedBarcode: string | null;
  weighed: boolean;
  allowsDecimals: boolean;
  unitLabel: string | null;
  scaleReadingUuid?: string | null;
}

/** One unit of a plain catalogue item, as a tap on its key adds it; `fields` replace any part. */
export function plainPick(itemUuid: string, fields: Partial<CatalogueInput> = {}): CatalogueInput {
  return {
    itemUuid,
    variantUuid: null,
    itemUnitUuid: null,
    quantityMilli: 1000,
    embeddedPriceCents: null,
    scannedBarcode: null,
    weighed: false,
    allowsDecimals: false,
    unitLabel: null,
    ...fields,
  };
}

/** The answer of "item_options", as far as the decimals rule reads it. */
export interface ItemOptions extends CatalogueItemUnits {
  sold_by_weight?: boolean;
  [field: string]: unknown;
}

/** Typed weights are approved for the completion, not for pricing. */
const TYPED_WEIGHT_PERMISSION = 'tenant.pos.weights.type_in';

export function isSaleSnapshot(value: unknown): value is SaleSnapshot {
  return isSavedCartDraft(value);
}

/** Plain copies, so that nothing kept or sent shares objects with the store's state. */
function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function copyLine(line: CartLine): CartLine {
  return { ...line, item: { ...line.item } };
}

export type SessionProvider = () => Session | null;
export type CapabilitiesProvider = () => readonly string[];

export class SaleStore {
  lines = $state.raw<CartLine[]>([]);
  meta = $state.raw<Record<string, LineMeta>>({});
  saleDiscountCents = $state(0);
  saleDiscountBasisPoints = $state<number | null>(null);
  saleDiscountReason = $state<string | null>(null);
  customer = $state.raw<CustomerSummary | null>(null);
  redemptions = $state.raw<Redemption[]>([]);
  approvals = $state.raw<Approval[]>([]);
  priced = $state.raw<PriceCartReply | null>(null);
  pricingError = $state.raw<CommandFailure | null>(null);
  pricing = $state(false);
  selected = $state<number | null>(null);
  startedAt = $state<number | null>(null);
  pricesChanged = $state(false);
  payDrafts = $state.raw<PayDraft[]>([]);
  paying = $state(false);
  ageCheck = $state.raw<AgeCheck | null>(null);
  birthdayTreat = $state.raw<CartBirthdayTreat | null>(null);
  /** The customer's company account the sale is charged to; only a cart read back from the core brings one. */
  billingAccountUuid = $state<string | null>(null);
  treatOffer = $state.raw<BirthdayTreatOffer | null>(null);
  pending = $state.raw<Promise<void> | null>(null);
  again = $state(false);

  // Bumped by reset: an answer to a cart from before it is not taken.
  private generation = 0;

  readonly isEmpty: boolean = $derived(this.lines.length === 0);
  readonly itemCount: number = $derived(
    this.lines.reduce((count, line) => {
      if (isDepositLine(line)) return count;
      const milli = parseQuantity(line.quantity);
      return count + (milli % 1000 === 0 ? milli / 1000 : 1);
    }, 0),
  );
  readonly totalCents: number = $derived(this.priced?.priced.total_cents ?? 0);
  readonly needsAgeCheck: boolean = $derived(
    this.ageCheck === null && (this.priced?.priced.lines ?? []).some((line) => line.age_restricted === true),
  );

  constructor(
    private readonly session: SessionProvider,
    private readonly capabilities: CapabilitiesProvider = () => [],
  ) {}

  // ---- Queries by line index ----

  pricedLine(index: number): PricedLine | null {
    const line = this.lines[index];
    if (!line) return null;
    return this.priced?.priced.lines.find((p) => p.line_uuid === line.line_uuid) ?? null;
  }

  lineMeta(index: number): LineMeta {
    const line = this.lines[index];
    return (line && this.meta[line.line_uuid]) || { ...defaultLineMeta };
  }

  lineQuantity(index: number): string {
    const line = this.lines[index];
    if (!line) return '0';
    if (line.amount_cents != null) {
      const priced = this.pricedLine(index);
      if (priced) return String(priced.quantity);
    }
    return line.quantity;
  }

  isDeposit(index: number): boolean {
    const line = this.lines[index];
    return !!line && isDepositLine(line);
  }

  isFixed(index: number): boolean {
    const line = this.lines[index];
    return !!line && isWeighedLine(line, this.meta[line.line_uuid]);
  }

  depositsOf(index: number): number[] {
    const uuid = this.lines[index]?.line_uuid;
    if (uuid === undefined) return [];
    const found: number[] = [];
    this.lines.forEach((line, i) => {
      if (line.deposit_for_line_uuid === uuid) found.push(i);
    });
    return found;
  }

  cart(): Cart {
    const treat = this.birthdayTreat;
    return {
      lines: this.lines.map(copyLine),
      sale_discount_cents: this.saleDiscountCents,
      sale_discount_basis_points: this.saleDiscountBasisPoints,
      sale_discount_reason: this.saleDiscountReason,
      customer_uuid: this.customer?.customer_uuid ?? null,
      redemptions: this.redemptions.map((r) => ({ ...r })),
      catalogue_seq: null,
      billing_account_uuid: this.billingAccountUuid,
      age_check: this.ageCheck ? { ...this.ageCheck } : null,
      birthday_treat: treat ? { ...treat, kind: { ...treat.kind } } : null,
    };
  }

  snapshot(): SaleSnapshot {
    return {
      version: 1,
      cart: this.cart(),
      meta: copy(this.meta),
      customer: copy(this.customer),
      approvals: copy(this.approvals),
      started_at: this.startedAt,
      selected: this.selected,
      pay_drafts: copy(this.payDrafts),
      paying: this.paying,
    };
  }

  // ---- Adding lines ----

  addCatalogue(input: CatalogueInput): number {
    this.markStarted();
    const last = this.lastMainLine();
    if (last !== null && this.takesMore(last, input)) {
      const line = this.lines[last];
      this.replaceLine(last, { ...line, quantity: quantityFromMilli(parseQuantity(line.quantity) + input.quantityMilli) });
      this.selected = last;
      void this.reprice();
      return last;
    }
    const index = this.appendCatalogue(input);
    void this.reprice();
    return index;
  }

  addCustom(name: string, priceCents: number, quantityMilli: number, taxCode: string | null): void {
    this.markStarted();
    const line: CartLine = {
      line_uuid: newLineUuid(),
      item: { source: 'custom', name: name.trim(), tax_code: taxCode },
      quantity: quantityFromMilli(quantityMilli),
      unit_price_override_cents: priceCents,
      embedded_price_cents: null,
      discount_cents: 0,
      discount_reason: null,
      apply_membership: true,
      scanned_barcode: null,
      note: null,
    };
    this.lines = [...this.lines, line];
    this.meta = { ...this.meta, [line.line_uuid]: { ...defaultLineMeta } };
    this.selected = this.lines.length - 1;
    void this.reprice();
  }

  // ---- Changing lines ----

  setQuantity(index: number, quantityMilli: number): void {
    if (!this.changeable(index) || this.isFixed(index) || !(quantityMilli > 0)) return;
    const { amount_cents: _amount, ...line } = this.lines[index];
    this.replaceLine(index, { ...line, quantity: quantityFromMilli(quantityMilli) });
    void this.reprice();
  }

  setAmount(index: number, cents: number): void {
    if (!this.changeable(index) || this.isFixed(index) || !(cents > 0)) return;
    const line = this.lines[index];
    if (line.item.source !== 'catalogue') return;
    this.replaceLine(index, { ...line, amount_cents: cents });
    void this.reprice();
  }

  step(index: number, delta: number): void {
    if (!this.changeable(index) || this.isFixed(index)) return;
    const next = parseQuantity(this.lineQuantity(index)) + delta * 1000;
    if (next <= 0) this.remove(index);
    else this.setQuantity(index, next);
  }

  setUnit(index: number, unitUuid: string | null, unitLabel: string | null, unitAllowsDecimals: boolean): void {
    if (!this.changeable(index) || this.isFixed(index)) return;
    const { amount_cents: _amount, ...line } = this.lines[index];
    if (line.item.source !== 'catalogue') return;
    let milli = parseQuantity(this.lineQuantity(index));
    if (!unitAllowsDecimals && milli % 1000 !== 0) milli = Math.max(1000, Math.round(milli / 1000) * 1000);
    this.replaceLine(index, {
      ...line,
      quantity: quantityFromMilli(milli),
      item: { ...line.item, item_unit_uuid: unitUuid },
    });
    this.setMeta(line.line_uuid, { unitLabel, allowsDecimals: unitAllowsDecimals });
    void this.reprice();
  }

  setLineDiscount(index: number, cents: number, reason: string | null, basisPoints: number | null = null): void {
    if (!this.changeable(index)) return;
    const line = this.lines[index];
    this.replaceLine(index, {
      ...line,
      discount_cents: basisPoints === null ? Math.max(0, cents) : 0,
      discount_basis_points: basisPoints,
      discount_reason: reason,
    });
    void this.reprice();
  }

  setPriceOverride(index: number, cents: number | null, reason: string | null): void {
    if (!this.changeable(index)) return;
    const line = this.lines[index];
    this.replaceLine(index, {
      ...line,
      unit_price_override_cents: cents,
      discount_reason: reason ?? line.discount_reason ?? null,
    });
    void this.reprice();
  }

  setSaleDiscount(cents: number, reason: string | null, basisPoints: number | null = null): void {
    this.saleDiscountCents = basisPoints === null ? Math.max(0, cents) : 0;
    this.saleDiscountBasisPoints = basisPoints;
    this.saleDiscountReason = reason;
    void this.reprice();
  }

  // ---- Removing and selecting ----

  remove(index: number): void {
    if (this.removeLines([index])) void this.reprice();
  }

  removeAll(indexes: readonly number[]): void {
    if (this.removeLines(indexes)) void this.reprice();
  }

  select(delta: number): void {
    const choices = this.lines.flatMap((line, i) => (isDepositLine(line) ? [] : [i]));
    if (choices.length === 0) {
      this.selected = null;
      return;
    }
    const at = this.selected === null ? -1 : choices.indexOf(this.selected);
    if (at === -1) {
      this.selected = delta > 0 ? choices[0] : choices[choices.length - 1];
      return;
    }
    this.selected = choices[Math.min(choices.length - 1, Math.max(0, at + delta))];
  }

  // ---- Customer, rewards, approvals, age ----

  setCustomer(customer: CustomerSummary | null): void {
    const changed = (customer?.customer_uuid ?? null) !== (this.customer?.customer_uuid ?? null);
    this.customer = customer;
    this.treatOffer = null;
    if (changed) {
      this.birthdayTreat = null;
      this.billingAccountUuid = null;
    }
    if (customer) void this.loadTreatOffer();
    const rewards = new Set((customer?.rewards ?? []).map((r) => r.reward_uuid));
    this.redemptions = customer ? this.redemptions.filter((r) => r.reward_uuid !== null && rewards.has(r.reward_uuid)) : [];
    void this.reprice();
  }

  addRedemption(rewardUuid: string, lineIndex: number | null): void {
    this.markStarted();
    this.redemptions = [...this.redemptions, { reward_uuid: rewardUuid, line_index: lineIndex }];
    void this.reprice();
  }

  removeRedemption(position: number): void {
    if (position < 0 || position >= this.redemptions.length) return;
    this.redemptions = this.redemptions.filter((_, i) => i !== position);
    void this.reprice();
  }

  addApproval(approval: Approval): void {
    if (approval.permission === TYPED_WEIGHT_PERMISSION) {
      this.approvals = [...this.approvals, approval];
      return;
    }
    this.approvals = [...this.approvals.filter((a) => a.permission !== approval.permission), approval];
    void this.reprice();
  }

  confirmAge(staffUuid: string): void {
    this.ageCheck = { confirmed_by_staff_uuid: staffUuid, confirmed_at: Date.now() };
  }

  // ---- Birthday treats ----

  async loadTreatOffer(): Promise<void> {
    const customerUuid = this.customer?.customer_uuid;
    if (!customerUuid) {
      this.treatOffer = null;
      return;
    }
    let offer: BirthdayTreatOffer | null;
    try {
      offer = await tillCommands.birthdayTreatFor<BirthdayTreatOffer | null>(customerUuid);
    } catch {
      offer = null;
    }
    this.treatOffer = this.customer?.customer_uuid === customerUuid ? offer : null;
  }

  useBirthdayTreat(): void {
    const offer = this.treatOffer;
    if (!offer) return;
    this.markStarted();
    if (offer.kind === 'free_item' && offer.item_uuid) {
      const itemUuid = offer.item_uuid;
      const present = this.lines.some(
        (line) => line.item.source === 'catalogue' && !isDepositLine(line) && line.item.item_uuid === itemUuid,
      );
      if (!present) {
        this.appendCatalogue(plainPick(itemUuid));
      }
    }
    this.birthdayTreat = {
      grant_uuid: offer.grant_uuid,
      description: offer.description,
      kind:
        offer.kind === 'free_item'
          ? { kind: 'free_item', catalogue_item_uuid: offer.item_uuid }
          : { kind: 'percent_off', percent: offer.percent_off ?? 0 },
      free_line_uuid: null,
    };
    void this.reprice();
  }

  removeBirthdayTreat(): void {
    this.birthdayTreat = null;
    void this.reprice();
  }

  // ---- Decimal quantities ----

  /** Whether the line may take a decimal quantity; the answer is recorded in its facts. */
  async decimalsFor(index: number): Promise<boolean> {
    const line = this.lines[index];
    if (!line || line.item.source !== 'catalogue' || isDepositLine(line) || !line.item.item_uuid) return false;
    const uuid = line.line_uuid;
    let answer: boolean;
    try {
      const options = await tillCommands.itemOptions<ItemOptions>(line.item.item_uuid);
      answer = allowsDecimals(options, line.item.item_unit_uuid ?? null, this.capabilities());
    } catch {
      return this.meta[uuid]?.allowsDecimals ?? false;
    }
    if (this.lines.some((l) => l.line_uuid === uuid)) this.setMeta(uuid, { allowsDecimals: answer });
    return answer;
  }

  async refreshDecimals(): Promise<void> {
    await Promise.all(this.lines.map((_, i) => this.decimalsFor(i)));
  }

  // ---- Prices ----

  /** Starts a pricing, or queues one more behind the running one; answers the running pricing. */
  reprice(): Promise<void> {
    if (this.pending) {
      this.again = true;
      return this.pending;
    }
    const running = this.cycle();
    this.pending = running;
    return running;
  }

  async updatePrices(): Promise<void> {
    const earlier = this.priced;
    this.pricesChanged = false;
    await this.reprice();
    this.markPriceChanges(earlier);
  }

  markPriceChanges(earlier: PriceCartReply | null): void {
    const now = this.priced;
    if (!earlier || !now) return;
    const before = new Map(earlier.priced.lines.map((line) => [line.line_uuid, line.unit_price_cents]));
    const meta = { ...this.meta };
    let changed = false;
    for (const line of now.priced.lines) {
      const facts = meta[line.line_uuid];
      if (!facts) continue;
      const old = before.get(line.line_uuid);
      const priceChanged = old !== undefined && old !== line.unit_price_cents;
      if (facts.priceChanged !== priceChanged) {
        meta[line.line_uuid] = { ...facts, priceChanged };
        changed = true;
      }
    }
    if (changed) this.meta = meta;
  }

  // ---- Life cycle ----

  reset(): void {
    this.generation += 1;
    this.lines = [];
    this.meta = {};
    this.saleDiscountCents = 0;
    this.saleDiscountBasisPoints = null;
    this.saleDiscountReason = null;
    this.customer = null;
    this.redemptions = [];
    this.approvals = [];
    this.priced = null;
    this.pricingError = null;
    this.selected = null;
    this.startedAt = null;
    this.pricesChanged = false;
    this.payDrafts = [];
    this.paying = false;
    this.ageCheck = null;
    this.birthdayTreat = null;
    this.billingAccountUuid = null;
    this.treatOffer = null;
  }

  restore(snapshot: SaleSnapshot): void {
    this.reset();
    const cart = snapshot.cart;
    this.lines = copy(cart.lines);
    this.saleDiscountCents = cart.sale_discount_cents ?? 0;
    this.saleDiscountBasisPoints = cart.sale_discount_basis_points ?? null;
    this.saleDiscountReason = cart.sale_discount_reason ?? null;
    this.redemptions = copy(cart.redemptions ?? []);
    this.ageCheck = copy(cart.age_check ?? null);
    this.birthdayTreat = copy(cart.birthday_treat ?? null);
    this.billingAccountUuid = cart.billing_account_uuid ?? null;
    this.meta = copy(snapshot.meta ?? {});
    this.customer = copy(snapshot.customer ?? null);
    this.approvals = copy(snapshot.approvals ?? []);
    this.startedAt = snapshot.started_at ?? null;
    this.selected = snapshot.selected ?? null;
    this.payDrafts = copy(snapshot.pay_drafts ?? []);
    this.paying = snapshot.paying ?? false;
    void this.loadTreatOffer();
    void this.reprice();
  }

  /**
   * A resumed sale, whole: its lines, discounts, redemptions, age check, birthday treat and billing account, with
   * its customer as read from the till (`customer`, the one the cart names). Without that customer the fields that
   * need one stay off. The caller prices it.
   */
  loadRecalled(
    cart: Cart,
    noLongerSold: readonly number[],
    priceChanged: readonly number[],
    customer: CustomerSummary | null = null,
  ): void {
    this.reset();
    this.markStarted();
    this.lines = copy(cart.lines ?? []);
    this.saleDiscountCents = cart.sale_discount_cents ?? 0;
    this.saleDiscountBasisPoints = cart.sale_discount_basis_points ?? null;
    this.saleDiscountReason = cart.sale_discount_reason ?? null;
    this.ageCheck = copy(cart.age_check ?? null);
    const named = customer !== null && customer.customer_uuid === cart.customer_uuid ? customer : null;
    if (named !== null) {
      this.customer = copy(named);
      this.redemptions = copy(cart.redemptions ?? []);
      this.birthdayTreat = copy(cart.birthday_treat ?? null);
      this.billingAccountUuid = cart.billing_account_uuid ?? null;
      void this.loadTreatOffer();
    }
    const meta: Record<string, LineMeta> = {};
    this.lines.forEach((line, i) => {
      meta[line.line_uuid] = {
        ...defaultLineMeta,
        weighed: !!line.embedded_price_cents || !!line.scale_reading_uuid,
        priceChanged: priceChanged.includes(i),
        noLongerSold: noLongerSold.includes(i),
      };
    });
    this.meta = meta;
  }

  // ---- Inside ----

  private markStarted(): void {
    if (this.startedAt === null) this.startedAt = Date.now();
  }

  /** A line the operations may change: present and not a deposit line. */
  private changeable(index: number): boolean {
    const line = this.lines[index];
    return !!line && !isDepositLine(line);
  }

  private lastMainLine(): number | null {
    for (let i = this.lines.length - 1; i >= 0; i--) if (!isDepositLine(this.lines[i])) return i;
    return null;
  }

  private takesMore(index: number, input: CatalogueInput): boolean {
    const line = this.lines[index];
    const trailing = this.lines.slice(index + 1);
    if (!trailing.every((l) => l.deposit_for_line_uuid === line.line_uuid)) return false;
    if (input.weighed || input.embeddedPriceCents || input.scaleReadingUuid) return false;
    const item = line.item;
    return (
      item.source === 'catalogue' &&
      (item.item_uuid ?? null) === input.itemUuid &&
      (item.variant_uuid ?? null) === (input.variantUuid ?? null) &&
      (item.item_unit_uuid ?? null) === (input.itemUnitUuid ?? null) &&
      line.unit_price_override_cents == null &&
      line.amount_cents == null &&
      !this.isFixed(index)
    );
  }

  private appendCatalogue(input: CatalogueInput): number {
    const line: CartLine = {
      line_uuid: newLineUuid(),
      item: {
        source: 'catalogue',
        item_uuid: input.itemUuid,
        variant_uuid: input.variantUuid,
        item_unit_uuid: input.itemUnitUuid,
      },
      quantity: quantityFromMilli(input.quantityMilli),
      unit_price_override_cents: null,
      embedded_price_cents: input.embeddedPriceCents,
      discount_cents: 0,
      discount_reason: null,
      apply_membership: true,
      scanned_barcode: input.scannedBarcode,
      note: null,
      scale_reading_uuid: input.scaleReadingUuid ?? null,
    };
    this.lines = [...this.lines, line];
    this.meta = {
      ...this.meta,
      [line.line_uuid]: {
        ...defaultLineMeta,
        weighed: input.weighed,
        allowsDecimals: input.allowsDecimals,
        unitLabel: input.unitLabel,
      },
    };
    this.selected = this.lines.length - 1;
    return this.selected;
  }

  private replaceLine(index: number, line: CartLine): void {
    const lines = [...this.lines];
    lines[index] = line;
    this.lines = lines;
  }

  private setMeta(uuid: string, fields: Partial<LineMeta>): void {
    this.meta = { ...this.meta, [uuid]: { ...(this.meta[uuid] ?? defaultLineMeta), ...fields } };
  }

  private removeLines(indexes: readonly number[]): boolean {
    const doomed = new Set<number>();
    for (const index of indexes) {
      if (!this.changeable(index)) continue;
      doomed.add(index);
      for (const deposit of this.depositsOf(index)) doomed.add(deposit);
    }
    if (doomed.size === 0) return false;

    const before = this.selected;
    const selectedUuid = before === null ? null : (this.lines[before]?.line_uuid ?? null);
    const moved = new Map<number, number>();
    const kept: CartLine[] = [];
    const meta = { ...this.meta };
    this.lines.forEach((line, i) => {
      if (doomed.has(i)) {
        delete meta[line.line_uuid];
      } else {
        moved.set(i, kept.length);
        kept.push(line);
      }
    });
    this.lines = kept;
    this.meta = meta;
    this.redemptions = this.redemptions.flatMap((r) => {
      if (r.line_index === null || r.line_index === undefined) return [r];
      const to = moved.get(r.line_index);
      return to === undefined ? [] : [{ ...r, line_index: to }];
    });

    const stays = selectedUuid === null ? -1 : kept.findIndex((line) => line.line_uuid === selectedUuid);
    if (stays !== -1) this.selected = stays;
    else if (kept.length === 0 || before === null) this.selected = null;
    else {
      let at = Math.min(before, kept.length - 1);
      while (at >= 0 && isDepositLine(kept[at])) at -= 1;
      this.selected = at >= 0 ? at : null;
    }
    return true;
  }

  private async cycle(): Promise<void> {
    try {
      do {
        this.again = false;
        await this.run();
      } while (this.again);
    } finally {
      this.pending = null;
    }
  }

  private async run(): Promise<void> {
    const session = this.session();
    if (!session || (this.lines.length === 0 && this.redemptions.length === 0)) {
      this.priced = null;
      this.pricingError = null;
      return;
    }
    this.pricing = true;
    const generation = this.generation;
    const cart = this.cart();
    try {
      const reply = await tillCommands.priceCart<PriceCartReply>(
        session,
        cart as unknown as JsonObject,
        this.approvals,
      );
      if (generation !== this.generation) return;
      let current = sameJson(this.lines, cart.lines);
      const aligned = reply.aligned_cart;
      if (aligned) {
        if (!current || !sameJson(this.redemptions, cart.redemptions)) {
          this.again = true;
          return;
        }
        this.takeAligned(aligned);
        current = true;
      }
      if (current) {
        const adopted = adoptPricedQuantities(this.lines, reply.priced.lines);
        if (adopted) this.lines = adopted;
      }
      this.priced = { ...reply, aligned_cart: null };
      this.pricingError = null;
    } catch (caught) {
      if (generation === this.generation) this.pricingError = toCommandFailure(caught);
    } finally {
      this.pricing = false;
    }
  }

  private takeAligned(aligned: Cart): void {
    const selectedUuid = this.selected === null ? null : (this.lines[this.selected]?.line_uuid ?? null);
    const lines = aligned.lines ?? [];
    const meta: Record<string, LineMeta> = {};
    for (const line of lines) meta[line.line_uuid] = this.meta[line.line_uuid] ?? { ...defaultLineMeta };
    this.lines = lines;
    this.redemptions = aligned.redemptions ?? [];
    this.meta = meta;
    if (selectedUuid !== null) {
      const at = lines.findIndex((line) => line.line_uuid === selectedUuid);
      this.selected = at === -1 ? null : at;
    }
  }
}

/** The one sale store of the frontend, priced for whoever is signed in. */
export const saleStore = new SaleStore(
  () => appStore.session,
  () => appStore.settings?.capabilities ?? [],
);

/** The name the frame and the sign-in screens know the sale store by. */
export const cartStore = saleStore;
