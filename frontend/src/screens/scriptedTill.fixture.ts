// A till core for the screens' unit tests: answers each command by name with a value, or with a function of
// the call's arguments that may throw the core's refusal.
import { PLUGIN_KEY_PREFIX } from '../lib/bridge/invoke';
import { RecordingTransport } from '../lib/bridge/recording_transport';
import { useTransport } from '../lib/bridge/transport';

export type Answer = unknown | ((args: { [key: string]: unknown }) => unknown);

export function refused(code: string, detail: object = {}): () => never {
  return () => {
    throw { code, message: code, detail };
  };
}

export class ScriptedTill {
  readonly transport = new RecordingTransport();
  answers: Record<string, Answer> = {};
  // The shell's own keys ("plugin:process|restart" …) by key; an Error is thrown, a key not listed refused.
  shell: Record<string, unknown> = {};

  constructor(answers: Record<string, Answer> = {}) {
    this.answers = answers;
    this.transport.answerWith((call) => {
      if (!call.key.startsWith(PLUGIN_KEY_PREFIX)) {
        if (!Object.hasOwn(this.shell, call.key)) throw new Error(`Command ${call.key.split('|').pop()} not found`);
        const answer = this.shell[call.key];
        if (answer instanceof Error) throw answer;
        return answer;
      }
      const name = call.key.slice(PLUGIN_KEY_PREFIX.length);
      if (!Object.hasOwn(this.answers, name)) throw { code: 'unknown', message: `Command ${name} not found`, detail: {} };
      const answer = this.answers[name];
      return typeof answer === 'function' ? answer(call.args) : answer;
    });
    useTransport(this.transport);
  }

  commands(): string[] {
    return this.transport.calls
      .filter((call) => call.key.startsWith(PLUGIN_KEY_PREFIX))
      .map((call) => call.key.slice(PLUGIN_KEY_PREFIX.length));
  }

  shellCalls(): string[] {
    return this.transport.calls.filter((call) => !call.key.startsWith(PLUGIN_KEY_PREFIX)).map((call) => call.key);
  }

  argsOf(command: string): { [key: string]: unknown } | undefined {
    return [...this.transport.calls].reverse().find((call) => call.key === PLUGIN_KEY_PREFIX + command)?.args;
  }

  close(): void {
    useTransport(null);
  }
}

/** Lets answered commands and promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await new Promise((done) => setTimeout(done, 0));
}
