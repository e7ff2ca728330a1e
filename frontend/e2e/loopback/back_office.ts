// The demo back office: serves one branch (cashier Achieng, PIN 1234; manager Wanjiru, PIN 4826; four items)
// on 127.0.0.1 and approves every enrolment at once, until a test sets another scenario (see scenario.ts).
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { controlCall, type RecordedRequest, type Scenario, type ShopSummary } from './scenario';

export const DEMO_STAFF = {
  cashier: { uuid: 'demo-cashier', name: 'Achieng', pin: '1234' },
  manager: { uuid: 'demo-manager', name: 'Wanjiru', pin: '4826' },
} as const;

export interface DemoBackOffice {
  url: string;
  // The certificate authority the till must trust (VORLEK_TRUST_FILE).
  caFile: string;
  // Replaces the scenario it plays; answers what its generated shop holds (null without a shop).
  scenario(scenario: Scenario): Promise<ShopSummary | null>;
  // The requests it received since the scenario was set, all or those to one path ("/api/v1/pos/...").
  requests(path?: string): Promise<RecordedRequest[]>;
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
    if (address.endsWith('\n') && address.trim()) {
      const url = address.trim();
      const caFile = join(folder, 'ca.pem');
      const ca = await readFile(caFile, 'utf8');
      return {
        url,
        caFile,
        scenario: async (scenario) => {
          const answer = await controlCall(url, ca, 'POST', '/test/scenario', scenario);
          return (answer as { shop: ShopSummary | null }).shop;
        },
        requests: async (path) => {
          const query = path === undefined ? '' : `?path=${encodeURIComponent(path)}`;
          return (await controlCall(url, ca, 'GET', `/test/requests${query}`)) as RecordedRequest[];
        },
        stop,
      };
    }
    if (child.exitCode !== null) break;
    await sleep(50);
  }
  await stop();
  throw new Error(`the demo back office did not start: ${errors}`);
}
