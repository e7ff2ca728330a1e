// A second till of the branch for shared bills: its own headless driver on folders of its own, enrolled with the
// loopback's demo back office (whose scenario has "shared_bills", so that it gets the second device and token),
// acting through its commands while the page works on the first till.
//
//   const other = await startSecondTill(loopback);
//   const waiter = await other.signIn(WAITER);
//   await syncBoth(loopback, other);              // the first till's bills reach the second
//   await other.hold(waiter, saleUuid);           // "Being paid on Till 2." on the page's till
//   await other.stop();
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { controlCall, setUpTill, signIn, TillDriver, type Loopback } from './loopback';

export type Session = Record<string, unknown>;

export interface TillBill {
  tab_version: number;
  summary: { sale_uuid: string; place: string; receipt_number: string; total_cents: number };
  lines: { uuid: string; name: string; sent: boolean }[];
}

export interface SecondTill {
  driver: TillDriver;
  signIn(member: { uuid: string; pin: string }): Promise<Session>;
  // A sync pass: its changes pushed, the others' pulled and its bills reconciled with them.
  sync(): Promise<void>;
  open(session: Session, input: Record<string, unknown>): Promise<TillBill>;
  add(session: Session, saleUuid: string, dishes: Record<string, unknown>[]): Promise<TillBill>;
  bill(session: Session, saleUuid: string): Promise<TillBill>;
  hold(session: Session, saleUuid: string): Promise<{ held: boolean; changed: boolean }>;
  release(session: Session, saleUuid: string): Promise<void>;
  voidBill(session: Session, saleUuid: string, reason: string): Promise<void>;
  // Holds the bill and pays the whole of it in cash (the session's shift must be open).
  pay(session: Session, saleUuid: string): Promise<void>;
  stop(): Promise<void>;
}

export async function startSecondTill(loopback: Loopback): Promise<SecondTill> {
  const office = loopback.backOffice;
  if (!office) throw new Error('the second till needs the loopback\'s demo back office');
  const program = process.env.VORLEK_TILL_DRIVER;
  if (!program) throw new Error('VORLEK_TILL_DRIVER is not set');
  const root = await mkdtemp(join(tmpdir(), 'vorlek-second-till-'));
  const folders = { data: join(root, 'data'), local: join(root, 'local'), machine: join(root, 'machine'), config: join(root, 'config') };
  for (const folder of Object.values(folders)) await mkdir(folder, { recursive: true });
  const driver = new TillDriver({
    program,
    dataDir: folders.data,
    env: {
      ...process.env,
      VORLEK_LOCAL_APP_DATA: folders.local,
      VORLEK_PROGRAM_DATA: folders.machine,
      VORLEK_USER_CONFIG: folders.config,
      VORLEK_TRUST_FILE: office.caFile,
    },
  });
  const stop = async () => {
    await driver.stop();
    await rm(root, { recursive: true, force: true });
  };
  try {
    await setUpTill(driver, office);
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    driver,
    signIn: (member) => signIn(driver, member),
    sync: async () => void (await driver.invoke('sync_now')),
    open: (session, input) => driver.invoke<TillBill>('open_tab', { session, input }),
    add: (session, saleUuid, dishes) => driver.invoke<TillBill>('add_to_tab', { session, saleUuid, dishes, ageConfirmed: false }),
    bill: (session, saleUuid) => driver.invoke<TillBill>('tab', { session, saleUuid }),
    hold: (session, saleUuid) => driver.invoke('hold_tab_for_payment', { session, saleUuid }),
    release: async (session, saleUuid) => void (await driver.invoke('release_tab_hold', { session, saleUuid })),
    voidBill: async (session, saleUuid, reason) => void (await driver.invoke('void_tab', { session, saleUuid, reason })),
    pay: async (session, saleUuid) => {
      const held = await driver.invoke<{ held: boolean; tab: TillBill }>('hold_tab_for_payment', { session, saleUuid });
      if (!held.held) throw new Error(`the second till could not hold ${saleUuid}: ${JSON.stringify(held)}`);
      const bill = held.tab;
      await driver.invoke('pay_tab', {
        session,
        saleUuid,
        tenders: [{ method: 'cash', amount_cents: bill.summary.total_cents }],
        approvals: [],
        ageConfirmed: false,
      });
    },
    stop,
  };
}

/** A sync pass on the page's till, then on the second: what the first changed reaches the second. */
export async function syncBoth(loopback: Loopback, other: SecondTill): Promise<void> {
  await loopback.driver.invoke('sync_now');
  await other.sync();
}

export interface SharedCopy {
  status: string;
  tab_version: number;
  lines: { uuid: string; name?: string | null; catalogue_item_uuid?: string | null }[];
  payment_hold: { holder: string; expires_at: string } | null;
}

/** The bill as the back office keeps it; null before any till pushed it. */
export async function officeBill(loopback: Loopback, saleUuid: string): Promise<SharedCopy | null> {
  const office = loopback.backOffice;
  if (!office) throw new Error('this loopback runs no back office');
  const ca = await readFile(office.caFile, 'utf8');
  const answer = (await controlCall(office.url, ca, 'GET', `/test/bill?sale_uuid=${encodeURIComponent(saleUuid)}`)) as {
    bill: SharedCopy | null;
  };
  return answer.bill;
}
