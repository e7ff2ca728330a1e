// Unit tests: every lazy component the test file's modules made is loaded before each test.
import { beforeEach } from 'vitest';
import { loadLazyComponents } from './lazyComponent';

beforeEach(loadLazyComponents);
