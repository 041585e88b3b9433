import { defineConfig } from 'vitest/config';

// End-to-end suites start their servers on free ports, but each drives real
// browsers and windows on a shared machine, so files run one at a time.
export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['**/node_modules/**'],
    fileParallelism: false,
    pool: 'forks',
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
