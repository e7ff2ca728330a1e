// A failed browser test also tells what its pages met since the last test that passed, its file's set-up
// included (see takePageFaults).
import { beforeEach } from 'vitest';
import { takePageFaults } from './browser';

beforeEach(({ onTestFailed, onTestFinished }) => {
  // Runs before onTestFailed's handlers: a failed test's faults are left to them.
  onTestFinished(({ task }) => {
    if (task.result?.state !== 'fail') takePageFaults();
  });
  onTestFailed(() => {
    const faults = takePageFaults();
    if (faults.length > 0) console.error(`What the pages met before the failure:\n${faults.join('\n')}`);
  });
});
