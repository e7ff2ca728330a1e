// The loopback bridge of the browser tests: the headless till driver on a fresh data folder (and the demo
// back office where a test needs enrolment), the built pages on 127.0.0.1, calls from the page by HTTP POST
// and the driver's events as server-sent events. Nothing of it is in the product bundle.
//
//   const loopback = await startLoopback({ till: 'set_up' });
//   await loopback.install(page);           // puts vorlekShell into the page
//   await page.goto(loopback.url);
//   ...
//   await loopback.stop();
//
// The demo back office plays a scenario set per test file (enrolment answers, the branch, PIN checks,
// refusals, M-Pesa payments): `scenario` in the options (set before the till is set up) or
// `loopback.scenario({...})` later; see scenario.ts for the shape.
import { mkdir, mkdtemp, open, readFile, rm, stat } from 'node:fs/promises';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { DEMO_STAFF, startDemoBackOffice, type DemoBackOffice } from './back_office';
import type { RecordedRequest, Scenario, ShopSummary } from './scenario';
import { EVENTS_PATH, INVOKE_PATH, PAGE_SHELL_SCRIPT, PICTURE_PATH } from './page_shell';
import { TillDriver, type DriverEvent } from './till_driver';

export { DEMO_STAFF, type DemoBackOffice } from './back_office';
export { PAGE_SHELL_SCRIPT } from './page_shell';
export * from './scenario';
export { TillDriver, type DriverEvent } from './till_driver';

const PLUGIN_PREFIX = 'plugin:vorlek-pos|';

// The till the page meets:
//   "new": nothing enrolled, no back office;
//   "enrolment": nothing enrolled, the demo back office running for the page (or the test) to enrol with;
//   "set_up": enrolled with the demo back office, its data downloaded, the setup completed;
//   "without_secrets": set up, then its device folder's secrets removed and the driver started again;
//   "damaged_store": set up, then its database overwritten and the driver started again.
export type TillKind = 'new' | 'enrolment' | 'set_up' | 'without_secrets' | 'damaged_store';

export interface LoopbackOptions {
  till?: TillKind;
  // A data folder of an earlier run instead of a fresh one; left in place by stop().
  dataDir?: string;
  secretBackend?: 0 | 1 | 2;
  workers?: boolean;
  // The driver plays an 8217 scale weighing 1.250 kg on a pseudo-terminal, listed among the serial ports.
  scaleSimulator?: boolean;
  // The driver's store hub commands (see hub.ts).
  fakeHub?: boolean;
  // The demo back office's scenario, set as soon as it runs (before a "set_up" till downloads its branch).
  scenario?: Scenario;
  // The programs and the pages; by default from VORLEK_TILL_DRIVER, VORLEK_DEMO_BACK_OFFICE and
  // VORLEK_FRONTEND_DIST.
  driverProgram?: string;
  backOfficeProgram?: string;
  dist?: string;
}

export interface Loopback {
  // The page's address, "http://127.0.0.1:<port>/".
  url: string;
  dataDir: string;
  backOffice: DemoBackOffice | null;
  // What the generated shop of the options' scenario holds; null without one.
  shop: ShopSummary | null;
  // Replaces the back office's scenario (see scenario.ts); answers what its generated shop holds.
  scenario(scenario: Scenario): Promise<ShopSummary | null>;
  // The requests the back office received since its scenario was set (all, or those to one path).
  requests(path?: string): Promise<RecordedRequest[]>;
  // The running driver, for calls from the test's side (the same core the page talks to).
  driver: TillDriver;
  // Every event the driver sent since the loopback started, across restarts.
  events: DriverEvent[];
  // Puts the page's transport into every page of the page's context, before the page's own scripts.
  install(target: Page | BrowserContext): Promise<void>;
  // Serves `code` as a JavaScript module at `path` (a test's own bundle of frontend modules).
  serveModule(path: string, code: string): void;
  // The folder of the enrolled device, named by "current-device"; null before enrolment.
  deviceFolder(): Promise<string | null>;
  // Stops the driver, lets `between` change its folders (remove secrets, damage the store), starts it again.
  restartDriver(between?: (dataDir: string) => Promise<void> | void): Promise<void>;
  stop(): Promise<void>;
}

function required(value: string | undefined, name: string): string {
  if (!value) throw new Error(`${name} is not set: the browser tests need the built programs and pages`);
  return value;
}

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.ico': 'image/x-icon',
  '.map': 'application/json',
};

// A file under `root` named by a path relative to it; null for a path that leaves the folder or names no file.
async function fileUnder(root: string, path: string): Promise<string | null> {
  const file = resolve(root, path);
  if (file !== root && !file.startsWith(root + sep)) return null;
  const found = await stat(file).catch(() => null);
  return found?.isFile() ? file : null;
}

async function sendFile(res: ServerResponse, file: string | null): Promise<void> {
  if (!file) {
    res.writeHead(404).end();
    return;
  }
  const body = await readFile(file);
  res.writeHead(200, {
    'Content-Type': CONTENT_TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream',
    'Cache-Control': 'no-store',
  });
  res.end(body);
}

async function readBody(req: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString('utf8');
}

function listen(server: Server): Promise<number> {
  return new Promise((resolveListen, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolveListen((server.address() as AddressInfo).port));
  });
}

// Enrols the driver's till with the back office, downloads the branch's data and completes the setup.
export async function setUpTill(driver: TillDriver, backOffice: DemoBackOffice): Promise<void> {
  const code = await driver.invoke('begin_enrolment', { apiBaseUrl: backOffice.url });
  for (let poll = 0; ; poll++) {
    const answer = await driver.invoke<{ status: string; retry_after_seconds?: number }>('poll_enrolment', { code });
    if (answer.status === 'approved') break;
    if (answer.status !== 'pending' || poll >= 20) throw new Error(`enrolment ended as ${JSON.stringify(answer)}`);
    await new Promise((wait) => setTimeout(wait, 200));
  }
  await driver.invoke('bootstrap');
  await driver.invoke('complete_setup');
}

// Signs a demo staff member in through the driver; the session is valid for the page's calls too.
export function signIn(driver: TillDriver, staff: { uuid: string; pin: string } = DEMO_STAFF.manager) {
  return driver.invoke<Record<string, unknown>>('sign_in', { staffUuid: staff.uuid, pin: staff.pin });
}

// Removes the named files of the device folder (when they exist).
async function forget(loopback: Loopback, names: string[]) {
  const device = await loopback.deviceFolder();
  if (!device) throw new Error('the till has no device folder');
  return async () => {
    for (const name of names) await rm(join(device, name), { force: true });
  };
}

// Spoils the device's database past its first page, so that the key still opens it but its check fails.
async function damage(loopback: Loopback) {
  const device = await loopback.deviceFolder();
  if (!device) throw new Error('the till has no device folder');
  return async () => {
    const file = join(device, 'till.db');
    const size = (await stat(file)).size;
    const spoilt = await open(file, 'r+');
    try {
      await spoilt.write(Buffer.alloc(Math.max(size - 4096, 0), 0x5a), 0, undefined, 4096);
    } finally {
      await spoilt.close();
    }
  };
}

export async function startLoopback(options: LoopbackOptions = {}): Promise<Loopback> {
  const driverProgram = required(options.driverProgram ?? process.env.VORLEK_TILL_DRIVER, 'VORLEK_TILL_DRIVER');
  const dist = resolve(required(options.dist ?? process.env.VORLEK_FRONTEND_DIST, 'VORLEK_FRONTEND_DIST'));
  const kind = options.till ?? 'new';
  const wantsBackOffice = kind !== 'new' || options.scenario !== undefined;
  const backOfficeProgram = wantsBackOffice
    ? required(options.backOfficeProgram ?? process.env.VORLEK_DEMO_BACK_OFFICE, 'VORLEK_DEMO_BACK_OFFICE')
    : '';

  // Everything the till and the back office write stays under one temporary folder.
  const root = await mkdtemp(join(tmpdir(), 'vorlek-loopback-'));
  const dataDir = options.dataDir ? resolve(options.dataDir) : join(root, 'data');
  const folders = { local: join(root, 'local'), machine: join(root, 'machine'), config: join(root, 'config') };
  for (const folder of [dataDir, ...Object.values(folders)]) await mkdir(folder, { recursive: true });

  let backOffice: DemoBackOffice | null = null;
  let shop: ShopSummary | null = null;
  let driver: TillDriver | null = null;
  let server: Server | null = null;
  const streams = new Set<ServerResponse>();
  const modules = new Map<string, string>();
  const events: DriverEvent[] = [];

  const env: NodeJS.ProcessEnv = {
    ...process.env,
    VORLEK_LOCAL_APP_DATA: folders.local,
    VORLEK_PROGRAM_DATA: folders.machine,
    VORLEK_USER_CONFIG: folders.config,
  };

  const startDriver = () => {
    const started = new TillDriver({
      program: driverProgram,
      dataDir,
      secretBackend: options.secretBackend,
      workers: options.workers,
      scaleSimulator: options.scaleSimulator,
      fakeHub: options.fakeHub,
      env,
    });
    started.onEvent((event) => {
      events.push(event);
      for (const stream of streams) stream.write(`data: ${event.line}\n\n`);
    });
    return started;
  };

  const stop = async () => {
    for (const stream of streams) stream.end();
    streams.clear();
    if (server) {
      server.closeAllConnections();
      await new Promise((done) => server!.close(done));
    }
    await driver?.stop();
    await backOffice?.stop();
    await rm(root, { recursive: true, force: true });
  };

  try {
    if (wantsBackOffice) {
      backOffice = await startDemoBackOffice(backOfficeProgram, join(root, 'office'));
      env.VORLEK_TRUST_FILE = backOffice.caFile;
      if (options.scenario) shop = await backOffice.scenario(options.scenario);
    }
    driver = startDriver();
    if (kind !== 'new' && kind !== 'enrolment') await setUpTill(driver, backOffice!);

    server = createServer((req, res) => {
      handle(req, res).catch((error: unknown) => {
        if (!res.headersSent) res.writeHead(500);
        res.end(String(error));
      });
    });
    const handle = async (req: IncomingMessage, res: ServerResponse) => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      const path = decodeURIComponent(url.pathname);
      if (req.method === 'POST' && path === INVOKE_PATH) {
        const { key, args } = JSON.parse(await readBody(req)) as { key: string; args: string };
        const parsed: unknown = JSON.parse(args);
        let answer: string;
        if (!String(key).startsWith(PLUGIN_PREFIX)) {
          answer = JSON.stringify({ error: `Command ${String(key).split('|').pop()} not found` });
        } else if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
          answer = JSON.stringify({ error: 'the arguments must be one object' });
        } else {
          answer = await driver!.answer(key.slice(PLUGIN_PREFIX.length), args);
        }
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(answer);
        return;
      }
      if (req.method !== 'GET') {
        res.writeHead(405).end();
        return;
      }
      if (path === EVENTS_PATH) {
        // Listed before the headers go out, so the page's "open" means every later event reaches it.
        streams.add(res);
        req.on('close', () => streams.delete(res));
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
        res.write(': open\n\n');
        return;
      }
      if (path === PICTURE_PATH) {
        // Only pictures of the till's own folders.
        await sendFile(res, await fileUnder(dataDir, url.searchParams.get('path') ?? ''));
        return;
      }
      const module = modules.get(path);
      if (module !== undefined) {
        res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
        res.end(module);
        return;
      }
      await sendFile(res, await fileUnder(dist, '.' + (path === '/' ? '/index.html' : path)));
    };
    const port = await listen(server);
    const withBackOffice = () => {
      if (!backOffice) throw new Error('this loopback runs no back office: start it with another till kind');
      return backOffice;
    };

    const loopback: Loopback = {
      url: `http://127.0.0.1:${port}/`,
      dataDir,
      backOffice,
      shop,
      scenario: async (scenario) => withBackOffice().scenario(scenario),
      requests: async (path) => withBackOffice().requests(path),
      get driver() {
        return driver!;
      },
      events,
      install: async (target) => {
        await target.addInitScript({ content: PAGE_SHELL_SCRIPT });
      },
      serveModule: (path, code) => void modules.set(path, code),
      deviceFolder: async () => {
        const name = (await readFile(join(dataDir, 'current-device'), 'utf8').catch(() => '')).trim();
        return name ? join(dataDir, name) : null;
      },
      restartDriver: async (between) => {
        await driver?.stop();
        await between?.(dataDir);
        driver = startDriver();
      },
      stop,
    };
    if (kind === 'without_secrets') await loopback.restartDriver(await forget(loopback, ['secrets.bin', 'secrets.backend']));
    if (kind === 'damaged_store') await loopback.restartDriver(await damage(loopback));
    return loopback;
  } catch (error) {
    await stop();
    throw error;
  }
}
