// Follows a receipt's print job once a second until it has printed or failed.
import { tillCommands, toCommandFailure } from '../../lib/bridge';
import { errorMessage } from '../../lib/errorTexts';

export type PrintState = 'none' | 'printing' | 'printed' | 'failed' | 'unknown';

const POLL_MS = 1000;
// The print worker gives a job up 120 s after its first try; the screen waits a little longer.
const GIVE_UP_MS = 130000;

/** The note shown above the receipt for a print state; null shows none. */
export function printNote(state: PrintState): string | null {
  switch (state) {
    case 'none':
      return 'Not printed';
    case 'printing':
      return 'Printing…';
    case 'printed':
      return 'Printed';
    default:
      return null;
  }
}

export class PrintFollower {
  job = $state<string | null>(null);
  state = $state<PrintState>('none');
  error = $state<string | null>(null);

  // Each following has its own number; a status answer is taken only for the following it was asked for.
  private following = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private asking = false;

  constructor(private readonly onPrinted: () => void = () => {}) {}

  follow(job: string): void {
    this.stop();
    const following = ++this.following;
    this.job = job;
    this.state = 'printing';
    const startedAt = Date.now();
    this.asking = false;
    this.timer = setInterval(() => void this.poll(following, job, startedAt), POLL_MS);
  }

  /** No job to follow: nothing was queued. */
  clear(): void {
    this.stop();
    this.following++;
    this.job = null;
    this.state = 'none';
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private async poll(following: number, job: string, startedAt: number): Promise<void> {
    if (this.asking) {
      // A status call that does not come back must not keep the job "printing" for ever.
      if (Date.now() - startedAt > GIVE_UP_MS) this.finish(following, 'failed');
      return;
    }
    this.asking = true;
    let status: string;
    try {
      status = (await tillCommands.printJobStatus<{ status: string }>(job)).status;
    } catch (caught) {
      if (following !== this.following) return;
      this.asking = false;
      this.error = errorMessage(toCommandFailure(caught));
      this.finish(following, 'unknown');
      return;
    }
    if (following !== this.following) return;
    this.asking = false;
    if (status === 'printed') {
      this.finish(following, 'printed');
      this.onPrinted();
    } else if (status === 'failed' || Date.now() - startedAt > GIVE_UP_MS) {
      this.finish(following, 'failed');
    }
  }

  private finish(following: number, state: PrintState): void {
    if (following !== this.following) return;
    this.stop();
    this.state = state;
  }
}
