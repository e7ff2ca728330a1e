// The demo back office: serves one branch (cashier Achieng, PIN 1234; manager Wanjiru, PIN 4826; four items)
// on 127.0.0.1 and approves every enrolment at once.
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const DEMO_STAFF = {
  cashier: { uuid: 'demo-cashier', name: 'Achieng', pin: '1234' },
  manager: { uuid: 'demo-manager', name: 'Wanjiru', pin: '4826' },
} as const;

export interface DemoBackOffice {
  url: string;
  // The certificate authority the till must trust (VORLEK_TRUST_FILE).
  caFile: string;
  stop(): Promise<void>;
}

export async function startDemoBackOffice(program: string, folder: string): Promise<DemoBackOffice> {
  const child = spawn(program, [folder], { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  for (let i = 0; i < 200; i++) {
    const address = await readFile(join(folder, 'address'), 'utf8').catch(() => '');
    if (address.endsWith('\n') && address.trim()) return { url: address.trim(), caFile: join(folder, 'ca.pem'), stop };
    if (child.exitCode !== null) break;
    await sleep(50);
  }
  await stop();
  throw new Error(`the demo back office did not start: ${errors}`);
}
