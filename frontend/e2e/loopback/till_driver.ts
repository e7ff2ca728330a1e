// The headless till driver as a child process: one JSON line per call on its input, answers and events
// as JSON lines on its output.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';

export interface DriverOptions {
  program: string;
  dataDir: string;
  // 0 as the device folder says (as the till does), 1 a machine-bound file, 2 memory of this process only.
  secretBackend?: 0 | 1 | 2;
  // The sync, print, picture and kitchen workers; off by default so that nothing happens unasked.
  workers?: boolean;
  // An 8217 scale weighing 1.250 kg on a pseudo-terminal, listed among the serial ports.
  scaleSimulator?: boolean;
  // The commands of a store hub the driver runs on request (fake_hub_start and the rest; see hub.ts).
  fakeHub?: boolean;
  env?: NodeJS.ProcessEnv;
}

// What the driver sends to the screens: one line per delivery, with the payload's JSON text as written.
export interface DriverEvent {
  channel: string;
  payload: unknown;
  line: string;
}

// A call's answer as the shell gives it to the page: the JSON text {"ok": result} or {"error": refusal}.
export type AnswerText = string;

export class TillDriver {
  private readonly child: ChildProcess;
  private readonly pending = new Map<number, (answer: AnswerText) => void>();
  private readonly eventHandlers = new Set<(event: DriverEvent) => void>();
  private readonly stderr: string[] = [];
  private nextId = 1;
  private readonly exited: Promise<number | null>;
  readonly events: DriverEvent[] = [];

  constructor(readonly options: DriverOptions) {
    const args = [options.dataDir, '--no-log-files', '--min-free-disk-bytes', '0'];
    args.push('--secret-backend', String(options.secretBackend ?? 0));
    if (!options.workers) args.push('--no-workers');
    if (options.scaleSimulator) args.push('--scale-simulator', 'mettler8217');
    if (options.fakeHub) args.push('--fake-hub');
    this.child = spawn(options.program, args, { env: options.env ?? process.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    this.exited.then(() => {
      for (const answer of this.pending.values()) answer(JSON.stringify({ error: 'the till driver stopped' }));
      this.pending.clear();
    });
    createInterface({ input: this.child.stdout! }).on('line', (line) => this.take(line));
    createInterface({ input: this.child.stderr! }).on('line', (line) => {
      this.stderr.push(line);
      if (this.stderr.length > 200) this.stderr.shift();
    });
  }

  // The driver's last log lines, for a failing test's message.
  log(): string {
    return this.stderr.join('\n');
  }

  // Sends one call; `argsText` is the argument object's JSON text as the page wrote it.
  answer(command: string, argsText: string = '{}'): Promise<AnswerText> {
    const id = this.nextId++;
    // JSON text holds line breaks only as white space between tokens.
    const line = `{"id":${id},"cmd":${JSON.stringify(command)},"args":${argsText.replace(/[\r\n]/g, ' ')}}\n`;
    return new Promise((resolve) => {
      if (this.child.exitCode !== null || !this.child.stdin?.writable) {
        resolve(JSON.stringify({ error: 'the till driver stopped' }));
        return;
      }
      this.pending.set(id, resolve);
      this.child.stdin.write(line);
    });
  }

  // A call from the test's side: the result, or the refusal thrown as the shell gives it.
  async invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
    const answer = JSON.parse(await this.answer(command, JSON.stringify(args)));
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
    return answer.ok as T;
  }

  onEvent(handler: (event: DriverEvent) => void): () => void {
    this.eventHandlers.add(handler);
    return () => this.eventHandlers.delete(handler);
  }

  // Ends the input; the driver finishes the running calls and exits. Killed when it takes too long.
  async stop(limitMs = 20000): Promise<number | null> {
    this.child.stdin?.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), limitMs);
    try {
      return await this.exited;
    } finally {
      clearTimeout(timer);
    }
  }

  private take(line: string): void {
    let value: { id?: unknown; channel?: unknown; payload?: unknown };
    try {
      value = JSON.parse(line);
    } catch {
      this.stderr.push(`unreadable line from the driver: ${line}`);
      return;
    }
    if (typeof value.channel === 'string') {
      const event = { channel: value.channel, payload: value.payload, line };
      this.events.push(event);
      for (const handler of [...this.eventHandlers]) handler(event);
      return;
    }
    if (typeof value.id !== 'number') return;
    const answer = this.pending.get(value.id);
    if (!answer) return;
    this.pending.delete(value.id);
    // The driver writes {"id":N,"ok":...} or {"id":N,"error":...}: the rest of the line passes on as written,
    // so numbers and key order reach the page untouched.
    const prefix = `{"id":${value.id},`;
    if (line.startsWith(prefix)) {
      answer(`{${line.slice(prefix.length)}`);
    } else {
      const { id: _id, ...rest } = value;
      answer(JSON.stringify(rest));
    }
  }
}
