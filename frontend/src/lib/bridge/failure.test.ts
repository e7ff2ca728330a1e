import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tillCommands } from './commands';
import { CommandFailure, toCommandFailure } from './failure';
import { RecordingTransport } from './recording_transport';
import { useTransport } from './transport';

let transport: RecordingTransport;
beforeEach(() => {
  transport = new RecordingTransport();
  useTransport(transport);
});
afterEach(() => useTransport(null));

describe('a refused call rejects with a CommandFailure', () => {
  const cases: { name: string; refusal: unknown; code: string; message: string; detail: object }[] = [
    {
      name: 'a refusal with a null detail gets an empty detail',
      refusal: { code: 'no_open_shift', message: 'no shift is open', detail: null },
      code: 'no_open_shift',
      message: 'no shift is open',
      detail: {},
    },
    {
      name: 'a refusal keeps the error object as its detail',
      refusal: { code: 'wrong_pin', message: 'wrong PIN', detail: { error: 'wrong_pin', attempts_left: 2 } },
      code: 'wrong_pin',
      message: 'wrong PIN',
      detail: { error: 'wrong_pin', attempts_left: 2 },
    },
    {
      name: 'a pricing refusal carries the pricing code and the pricing detail',
      refusal: {
        code: 'line_discount_out_of_range',
        message: 'the discount on line 1 is out of range',
        detail: { error: 'pricing', code: 'line_discount_out_of_range', line_index: 0, max_cents: 500 },
      },
      code: 'line_discount_out_of_range',
      message: 'the discount on line 1 is out of range',
      detail: { error: 'pricing', code: 'line_discount_out_of_range', line_index: 0, max_cents: 500 },
    },
    {
      name: 'a worker that did not finish gives task_failed',
      refusal: { code: 'task_failed', message: 'task 12 was cancelled', detail: null },
      code: 'task_failed',
      message: 'task 12 was cancelled',
      detail: {},
    },
    {
      name: 'a refusal without a detail gets an empty detail',
      refusal: { code: 'server_address_insecure', message: 'the server address must start with https://' },
      code: 'server_address_insecure',
      message: 'the server address must start with https://',
      detail: {},
    },
    {
      name: 'a plain text is unknown with that text',
      refusal: 'Command price_tab not found',
      code: 'unknown',
      message: 'Command price_tab not found',
      detail: {},
    },
    {
      name: 'an error object is unknown with its message',
      refusal: new TypeError('Failed to fetch'),
      code: 'unknown',
      message: 'Failed to fetch',
      detail: {},
    },
    { name: 'null is unknown with the text null', refusal: null, code: 'unknown', message: 'null', detail: {} },
  ];

  it.each(cases)('$name', async ({ refusal, code, message, detail }) => {
    transport.refuseWith(refusal);
    const failure = await tillCommands.state().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandFailure);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).toMatchObject({ code, message, detail });
    expect((failure as Error).stack).toBeTypeOf('string');
  });

  it('turns a shell that cannot be reached into unknown', async () => {
    useTransport(null);
    await expect(tillCommands.state()).rejects.toMatchObject({
      code: 'unknown',
      message: 'the till shell is not available',
      detail: {},
    });
  });
});

describe('toCommandFailure', () => {
  it('answers a CommandFailure unchanged, so converting twice changes nothing', () => {
    const once = toCommandFailure({ code: 'wrong_pin', message: 'wrong PIN', detail: { attempts_left: 1 } });
    expect(toCommandFailure(once)).toBe(once);
  });
});
