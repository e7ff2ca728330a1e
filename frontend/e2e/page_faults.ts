// A failed browser test also tells what its pages met (see takePageFaults).
import { beforeEach } from 'vitest';
import { takePageFaults } from './browser';

beforeEach(({ onTestFailed }) => {
  takePageFaults();
  onTestFailed(() => {
    const faults = takePageFaults();
    if (faults.length > 0) console.error(`What the pages met before the failure:\n${faults.join('\n')}`);
  });
});
