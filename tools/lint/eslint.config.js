// ESLint for the front end (run from frontend/: npm run lint -w frontend). Besides the
// TypeScript and React hooks rules it guards the layout of src/:
//   - a feature (src/features/<name>/) is entered only through its index.ts; its own
//     files import each other directly;
//   - the features stand in layers (featureLayers below, lowest first): a feature imports
//     only features of the layers below its own, never one beside or above it, so the
//     features import each other in no circle; what a lower feature needs from a higher
//     one is registered into it (src/seams/, or a slot table of its own);
//   - no feature imports the application (app/, which composes them) or the host's pages;
//   - the shared layers platform/, ui/, lib/, realtime/ and seams/ import no feature and not
//     the application (app/); realtime/ is transport only.
// The layer rule (./featureLayers.js) binds the shipped code; tests may stand up several
// features together, as the application does.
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
const { layersPlugin } = await import('./featureLayers.js');

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend');
const features = readdirSync(path.join(frontend, 'src/features'), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

// The order of the features, lowest first. The session stands at the bottom (the settings
// store and pane, the signed-in account and its plans, the organisations), then the
// projects, the tasks and the chat built on them, the agents and the moderation acting in
// the chat, and the screens that stand on all of them.
const featureLayers = [
  ['settings'],
  ['auth'],
  ['orgs'],
  ['projects'],
  ['tasks'],
  ['chat'],
  ['agents', 'moderation'],
  ['network', 'billing', 'account', 'analytics', 'portal'],
];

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
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}', 'src/test/**'],
    plugins: { vostrel: layersPlugin },
    rules: { 'vostrel/feature-layers': ['error', { srcDir: path.join(frontend, 'src'), layers: featureLayers }] },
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
    files: ['src/{platform,ui,lib,realtime,seams}/**/*.{ts,tsx}'],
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
