// The desktop shell's own facilities (updater, process, window), reached through the same transport as the
// till commands. Their refusals come as the shell wrote them, most often plain text.
import { currentTransport } from './bridge/transport';

export function callShell<T = unknown>(key: string, args: { [key: string]: unknown } = {}): Promise<T> {
  return currentTransport().invoke(key, args) as Promise<T>;
}

export function listenShell(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return currentTransport().listen(event, handler);
}

// The text of a failure: its message when it carries one, else the failure written as text.
export function failureText(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return String(failure);
}
