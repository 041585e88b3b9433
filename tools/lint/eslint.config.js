// ESLint for the front end (run from frontend/: npm run lint -w frontend). Besides the
// TypeScript and React hooks rules it guards the layout of src/:
//   - a feature (src/features/<name>/) is entered only through its index.ts; its own
//     files import each other directly;
//   - the shared layers platform/, ui/, lib/ and realtime/ import no feature and not the
//     application (app/); realtime/ is transport only.
import { readdirSync } from 'node:fs';
import Module, { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// typescript-eslint reads sources with the compiler API, which TypeScript 7 (the front end's
// compiler) no longer ships. This package holds TypeScript 6.0 for it; helpers npm hoists to
// the root (ts-api-utils) would still find 7 there, so every request for "typescript" made
// while linting is answered with this package's copy.
const typescript6 = createRequire(import.meta.url).resolve('typescript');
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  return request === 'typescript' ? typescript6 : resolve.call(this, request, ...rest);
};
const { default: tseslint } = await import('typescript-eslint');
const { default: reactHooks } = await import('eslint-plugin-react-hooks');

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend');
const features = readdirSync(path.join(frontend, 'src/features'), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

const deepFeatureImport = {
  regex: '^@/features/[^/]+/',
  message: 'Enter a feature through its index.ts (@/features/<name>).',
};

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'lint/**'] },
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // Service and store answers are read through narrowing helpers; `any` stays in test doubles only.
      '@typescript-eslint/no-explicit-any': 'error',
      'no-restricted-imports': ['error', { patterns: [deepFeatureImport] }],
    },
  },
  // Inside a feature its own files are reached directly; other features only by their index.
  ...features.map((name) => ({
    files: [`src/features/${name}/**/*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { ...deepFeatureImport, regex: `^@/features/(?!${name}/)[^/]+/` },
            { regex: `^@/features/${name}$`, message: 'Inside a feature, import its own modules directly, not its index.' },
          ],
        },
      ],
    },
  })),
  {
    files: ['src/{platform,ui,lib,realtime}/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { regex: '^@/(features|app|pages)(/|$)', message: 'Shared layers import no feature, app or page.' },
          ],
        },
      ],
    },
  },
  // The list of features loads each one's register module, the only other way in.
  {
    files: ['src/app/features.ts'],
    rules: { 'no-restricted-imports': ['error', { patterns: [{ ...deepFeatureImport, regex: '^@/features/[^/]+/(?!register$)' }] }] },
  },
  {
    files: ['src/**/*.test.{ts,tsx}', 'src/test/**/*.{ts,tsx}'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
