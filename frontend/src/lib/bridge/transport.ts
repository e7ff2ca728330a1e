// The one road from the page to the shell. In the till's window the shell puts `vorlekShell` into the page
// before its own scripts (the browser tests' loopback does the same); unit tests set a transport of their own.

export interface Transport {
  // Answers the command's result as decoded JSON; rejects with the shell's refusal as it came.
  invoke(key: string, args: { [key: string]: unknown }): Promise<unknown>;
  // Answers the function that ends the subscription.
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

// What the shell's page script provides; the bridge uses the transport part.
export interface ShellFacilities extends Transport {
  // The address by which the page loads a picture file of the till.
  pictureAddress(path: string): string;
}

declare global {
  interface Window {
    vorlekShell?: ShellFacilities;
  }
}

let chosen: Transport | null = null;

// Replaces the shell's transport until called again with null.
export function useTransport(transport: Transport | null): void {
  chosen = transport;
}

export function currentTransport(): Transport {
  if (chosen) return chosen;
  const shell = (globalThis as { vorlekShell?: Transport }).vorlekShell;
  if (!shell) throw new Error('the till shell is not available');
  return shell;
}
