// A transport for unit tests: keeps every call with the JSON text the shell would receive, answers as the
// test says, and delivers events on demand.
import type { Transport } from './transport';

export interface RecordedCall {
  key: string;
  args: { [key: string]: unknown };
  // The argument object as it crosses to the shell: undefined keys left out, keys in their order.
  json: string;
}

type Answer = (call: RecordedCall) => unknown;

export class RecordingTransport implements Transport {
  readonly calls: RecordedCall[] = [];
  private answer: Answer = () => null;
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  // Answers every later call with the result of `answer`; a value it throws is the shell's refusal as is.
  answerWith(answer: Answer): void {
    this.answer = answer;
  }

  // Every later call is refused with `refusal`, in whatever form it is given.
  refuseWith(refusal: unknown): void {
    this.answer = () => {
      throw refusal;
    };
  }

  invoke(key: string, args: { [key: string]: unknown }): Promise<unknown> {
    const call = { key, args, json: JSON.stringify(args) };
    this.calls.push(call);
    return new Promise((resolve) => resolve(this.answer(call)));
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const handlers = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, handlers);
    const own = (payload: unknown) => handler(payload);
    handlers.add(own);
    return Promise.resolve(() => handlers.delete(own));
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  last(): RecordedCall {
    const call = this.calls.at(-1);
    if (!call) throw new Error('no call was made');
    return call;
  }
}
