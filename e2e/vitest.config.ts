import { defineConfig } from 'vitest/config';

// End-to-end suites share fixed ports (the fake service on 8787, the web build on
// 4173) and drive real browsers and windows, so files run one at a time.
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
