// The wrappers against the core's own table of command names.
import { afterEach, beforeEach, expect, it } from 'vitest';
import coreTable from '../../../../commands/command_names.cpp?raw';
import { tillCommands } from './commands';
import { RecordingTransport } from './recording_transport';
import { useTransport } from './transport';

// The names between the braces of the table, as written in the C++ source.
function coreCommandNames(): string[] {
  const table = /command_table\s*=\s*\{([^}]*)\}/.exec(coreTable);
  if (!table) throw new Error('the command table was not found');
  return [...table[1].replace(/\/\/[^\n]*/g, '').matchAll(/"([a-z_]+)"/g)].map((m) => m[1]);
}

const camelCase = (name: string) => name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

let transport: RecordingTransport;
beforeEach(() => {
  transport = new RecordingTransport();
  useTransport(transport);
});
afterEach(() => useTransport(null));

it('wraps every command of the core but price_tab, each once, under its camelCase name', async () => {
  const core = coreCommandNames();
  expect(core).toHaveLength(153);

  const called = new Map<string, string>();
  for (const [wrapper, run] of Object.entries(tillCommands)) {
    await (run as () => Promise<unknown>)();
    called.set(wrapper, transport.last().key.replace('plugin:vorlek-pos|', ''));
  }
  expect(called.size).toBe(152);
  expect([...called.values()].sort()).toEqual(core.filter((name) => name !== 'price_tab').sort());

  const renamed: Record<string, string> = { reservations: 'reservations_view', waitlist: 'waitlist_view' };
  for (const [wrapper, command] of called) {
    if (renamed[wrapper]) expect(command).toBe(renamed[wrapper]);
    else expect(wrapper).toBe(camelCase(command));
  }
});
