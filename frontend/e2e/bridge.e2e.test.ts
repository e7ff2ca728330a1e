// The command bridge in Chromium through the loopback bridge: real answers and events of the till core.
import { describe, expect, it } from 'vitest';
import type * as BridgeModule from '../src/lib/bridge';
import { useBridgePages } from './loopback/bridge_pages';

const openPage = useBridgePages();

describe('through the loopback bridge', () => {
  it('answers a real command of the till core', async () => {
    const { page } = await openPage({});
    const status = await page.evaluate(async () => {
      const { tillCommands } = window.bridge;
      return tillCommands.state();
    });
    expect(status).toMatchObject({ enrolled: false, device: null, bootstrapped: false });
  });

  it('turns the core refusal, a bad argument and an unknown command into CommandFailures', async () => {
    const { page } = await openPage({});
    const failures = await page.evaluate(async () => {
      const { tillCommands, invokeCommand, CommandFailure } = window.bridge;
      const caught = (promise: Promise<unknown>) =>
        promise.then(
          () => null,
          (f: { code: string; message: string; detail: object }) => ({
            isFailure: f instanceof CommandFailure,
            code: f.code,
            message: f.message,
            detail: f.detail,
          }),
        );
      return {
        notEnrolled: await caught(tillCommands.signIn('demo-manager', '4826')),
        // The PIN left out: refused before the command runs.
        badArgument: await caught((tillCommands.signIn as (staffUuid: string) => Promise<unknown>)('demo-manager')),
        unknownCommand: await caught(invokeCommand('no_such_command')),
      };
    });
    expect(failures.notEnrolled).toMatchObject({ isFailure: true, code: 'not_enrolled', detail: { error: 'not_enrolled' } });
    expect(failures.badArgument).toMatchObject({ isFailure: true, code: 'unknown', detail: {} });
    expect(failures.badArgument?.message).toContain('pin');
    expect(failures.unknownCommand).toEqual({
      isFailure: true,
      code: 'unknown',
      message: 'Command no_such_command not found',
      detail: {},
    });
  });

  it('hands a till event of a sync to onTillEvent', async () => {
    const { page } = await openPage({ till: 'set_up' });
    const events = await page.evaluate(async () => {
      const { tillCommands, onTillEvent } = window.bridge;
      const seen: string[] = [];
      let finished = () => {};
      const done = new Promise<void>((resolve) => (finished = resolve));
      await onTillEvent((event: { event: string }) => {
        seen.push(event.event);
        if (event.event === 'sync_finished') finished();
      });
      await tillCommands.syncNow();
      await done;
      return seen;
    });
    expect(events).toContain('sync_started');
    expect(events.at(-1)).toBe('sync_finished');
  });

  it('hands the first download progress to onBootstrapProgress while the page sets the till up', async () => {
    const { page, lb } = await openPage({ till: 'enrolment' });
    const progress = await page.evaluate(
      async (server) => {
        const { tillCommands, onBootstrapProgress } = window.bridge;
        const seen: { entity: string; total_received: number; total_expected: number }[] = [];
        await onBootstrapProgress((p: (typeof seen)[number]) => seen.push(p));
        const code = await tillCommands.beginEnrolment<BridgeModule.JsonObject>(server);
        const polled = await tillCommands.pollEnrolment(code);
        await tillCommands.bootstrap();
        const status = await tillCommands.state();
        return { polled, seen, enrolled: status.enrolled, bootstrapped: status.bootstrapped };
      },
      lb.backOffice!.url,
    );
    expect(progress.polled).toMatchObject({ status: 'approved' });
    expect(progress.enrolled).toBe(true);
    expect(progress.bootstrapped).toBe(true);
    expect(progress.seen.length).toBeGreaterThan(0);
    const last = progress.seen.at(-1)!;
    expect(last.total_received).toBe(last.total_expected);
  });
});
