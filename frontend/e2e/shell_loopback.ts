// A till in a browser tab for the app shell's browser tests: the headless driver runs the real core on a data
// folder, and a server on 127.0.0.1 serves the built page with a shell of its own (commands over HTTP, till
// events as server-sent events). Window, updater and process keys are refused, as a shell without a window
// would refuse them.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { createInterface } from 'node:readline';
import { build } from 'vite';

export const DRIVER = process.env.VORLEK_TILL_DRIVER ?? '';
export const DEMO_BACK_OFFICE = process.env.VORLEK_DEMO_BACK_OFFICE ?? '';

const PLUGIN = 'plugin:vorlek-pos|';

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
};

// Put in the page before its own module: the shell's transport, over HTTP to the server below.
const SHELL_SCRIPT = `<script>
window.vorlekShell = {
  async invoke(key, args) {
    const response = await fetch('/invoke', { method: 'POST', body: JSON.stringify({ key, args }) });
    const answer = await response.json();
    if ('error' in answer) throw answer.error;
    return answer.ok;
  },
  async listen(channel, handler) {
    const source = new EventSource('/events?channel=' + encodeURIComponent(channel));
    await new Promise((done) => source.addEventListener('open', done, { once: true }));
    source.onmessage = (message) => handler(JSON.parse(message.data));
    return () => source.close();
  },
};
</script>`;

/** Builds the frontend once into a temporary folder; answers the folder. */
export async function buildFrontend(frontendDir: string): Promise<string> {
  const given = process.env.VORLEK_FRONTEND_DIST;
  if (given && (await stat(join(given, 'index.html')).catch(() => null))) return given;
  const outDir = await mkdtemp(join(tmpdir(), 'vorlek-shell-page-'));
  await build({ root: frontendDir, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  return outDir;
}

type Answer = { ok: unknown } | { error: unknown };

/** The headless driver on a data folder, called by JSON lines. */
export class Driver {
  private readonly child: ChildProcessWithoutNullStreams;
  private nextId = 1;
  private readonly waiting = new Map<number, (answer: Answer) => void>();
  private readonly listeners = new Set<(channel: string, payload: unknown) => void>();
  readonly exited: Promise<number | null>;

  constructor(dataDir: string, options: { secretBackend?: number; env?: NodeJS.ProcessEnv } = {}) {
    const args = [dataDir, '--no-log-files', '--secret-backend', String(options.secretBackend ?? 2)];
    this.child = spawn(DRIVER, args, { env: { ...process.env, ...options.env }, stdio: 'pipe' });
    this.child.stderr.resume();
    this.exited = new Promise((done) => this.child.on('exit', (code) => done(code)));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line) as { id?: number; channel?: string; payload?: unknown } & Answer;
      if (typeof message.channel === 'string') {
        for (const listener of this.listeners) listener(message.channel, message.payload);
      } else if (typeof message.id === 'number') {
        this.waiting.get(message.id)?.(message);
        this.waiting.delete(message.id);
      }
    });
  }

  call(cmd: string, args: Record<string, unknown> = {}): Promise<Answer> {
    const id = this.nextId++;
    return new Promise((done) => {
      this.waiting.set(id, done);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  async ok<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const answer = await this.call(cmd, args);
    if ('error' in answer) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
    return answer.ok as T;
  }

  onEvent(listener: (channel: string, payload: unknown) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Ends the input; the driver finishes what runs and exits. */
  async finish(): Promise<number | null> {
    this.child.stdin.end();
    return this.exited;
  }
}

/** The demo back office on 127.0.0.1, approving every enrolment at once. */
export class DemoBackOffice {
  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly folder: string,
    readonly address: string,
  ) {}

  static async start(): Promise<DemoBackOffice> {
    const folder = await mkdtemp(join(tmpdir(), 'vorlek-demo-office-'));
    const child = spawn(DEMO_BACK_OFFICE, [folder], { stdio: 'pipe' });
    child.stdout.resume();
    child.stderr.resume();
    for (let waited = 0; waited < 20000; waited += 100) {
      const address = (await readFile(join(folder, 'address'), 'utf8').catch(() => '')).trim();
      if (address) return new DemoBackOffice(child, folder, address);
      await new Promise((done) => setTimeout(done, 100));
    }
    child.kill();
    throw new Error('the demo back office did not start');
  }

  /** What the till needs to trust the back office's certificate. */
  get env(): NodeJS.ProcessEnv {
    return { VORLEK_TRUST_FILE: join(this.folder, 'ca.pem') };
  }

  async stop(): Promise<void> {
    const exited = new Promise((done) => this.child.on('exit', done));
    this.child.kill('SIGTERM');
    await exited;
    await rm(this.folder, { recursive: true, force: true });
  }
}

/** Enrols the till with the back office, downloads its data and completes setup on this machine. */
export async function setUpTill(driver: Driver, office: DemoBackOffice): Promise<void> {
  const code = await driver.ok('begin_enrolment', { apiBaseUrl: office.address });
  const polled = await driver.ok<{ status: string }>('poll_enrolment', { code });
  if (polled.status !== 'approved') throw new Error(`enrolment ${JSON.stringify(polled)}`);
  await driver.ok('bootstrap');
  await driver.ok('complete_setup');
}

/** Serves the built page with the loopback shell in front of one driver. */
export class LoopbackPage {
  private constructor(
    private readonly server: Server,
    readonly origin: string,
  ) {}

  static async serve(dist: string, driver: () => Driver): Promise<LoopbackPage> {
    const server = createServer((request, response) => {
      void handle(dist, driver(), request, response).catch(() => response.writeHead(500).end());
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    const { port } = server.address() as AddressInfo;
    return new LoopbackPage(server, `http://127.0.0.1:${port}`);
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((done) => this.server.close(() => done()));
  }
}

async function body(request: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString('utf8');
}

async function handle(dist: string, driver: Driver, request: IncomingMessage, response: ServerResponse) {
  const url = new URL(request.url ?? '/', 'http://127.0.0.1');
  if (request.method === 'POST' && url.pathname === '/invoke') {
    const { key, args } = JSON.parse(await body(request)) as { key: string; args: Record<string, unknown> };
    const answer: Answer = key.startsWith(PLUGIN)
      ? await driver.call(key.slice(PLUGIN.length), args)
      : { error: `${key} not allowed` };
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(JSON.stringify(answer));
    return;
  }
  if (url.pathname === '/events') {
    const channel = url.searchParams.get('channel');
    response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
    response.write(': open\n\n');
    const stop = driver.onEvent((sent, payload) => {
      if (sent === channel) response.write(`data: ${JSON.stringify(payload)}\n\n`);
    });
    request.on('close', stop);
    return;
  }
  const path = normalize(decodeURIComponent(url.pathname));
  const file = join(dist, path === '/' ? 'index.html' : path);
  if (!file.startsWith(dist + '/')) return void response.writeHead(404).end();
  let content: Buffer | string = await readFile(file).catch(() => Buffer.alloc(0));
  if (content.length === 0) return void response.writeHead(404).end();
  if (extname(file) === '.html') content = content.toString('utf8').replace('<head>', `<head>${SHELL_SCRIPT}`);
  response.writeHead(200, { 'content-type': contentTypes[extname(file)] ?? 'application/octet-stream' });
  response.end(content);
}

/** A fresh data folder; `current-device` names a device folder that holds no secrets when `locked`. */
export async function dataFolder(locked = false): Promise<string> {
  const folder = await mkdtemp(join(tmpdir(), 'vorlek-shell-till-'));
  if (locked) {
    await mkdir(join(folder, 'dev-1'));
    await writeFile(join(folder, 'current-device'), 'dev-1');
  }
  return folder;
}
