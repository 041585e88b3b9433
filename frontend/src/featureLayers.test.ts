// @vitest-environment node
// The lint rule that keeps the features in their layers, run on one-line modules placed in
// a tree of its own: each case is an import from one file to another and what the rule says.
import path from 'node:path';
import { Linter } from 'eslint';
import { describe, expect, it } from 'vitest';
import { layersPlugin } from '../../tools/lint/featureLayers.js';

const srcDir = path.resolve('/tree/src');
const layers = [['settings'], ['auth'], ['projects'], ['chat'], ['agents', 'moderation']];

function lint(file: string, code: string): string[] {
  const linter = new Linter({ configType: 'flat', cwd: path.dirname(srcDir) });
  const messages = linter.verify(
    code,
    [
      {
        files: ['**/*.ts'],
        languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
        plugins: { vostrel: layersPlugin },
        rules: { 'vostrel/feature-layers': ['error', { srcDir, layers }] },
      },
    ],
    { filename: path.join(srcDir, file) },
  );
  return messages.map((m) => m.messageId ?? m.message);
}

describe('feature layers', () => {
  it.each([
    // A feature builds on the layers below it, however it names them.
    ['features/chat/a.ts', "import { x } from '@/features/projects';", []],
    ['features/agents/a.ts', "export { x } from '@/features/settings';", []],
    ['features/chat/sub/a.ts', "import { x } from '../b';", []],
    ['features/chat/a.ts', "const m = () => import('@/features/auth');", []],
    // Never on one above it or beside it, by alias, relative path, re-export or import().
    ['features/projects/a.ts', "import { x } from '@/features/chat';", ['upward']],
    ['features/settings/a.ts', "import { useAuthStore } from '@/features/auth';", ['upward']],
    ['features/agents/a.ts', "import { x } from '@/features/moderation';", ['upward']],
    ['features/projects/a.ts', "import { x } from '../chat/x';", ['upward']],
    ['features/projects/sub/a.ts', "export * from '../../agents';", ['upward']],
    ['features/auth/a.ts', "const m = () => import('@/features/projects');", ['upward']],
    // A feature reached by import() is entered through its index, as by a static import.
    ['features/chat/a.ts', "const m = () => import('@/features/projects/Dialog');", ['deep']],
    ['features/chat/a.ts', "const m = () => import('./Dialog');", []],
    // No feature imports the application or the host's pages; the shared layers import none of them.
    ['features/chat/a.ts', "import { x } from '@/app/session';", ['application']],
    ['features/chat/a.ts', "import { x } from '@/pages/webSession';", ['application']],
    ['features/chat/a.ts', "import { x } from '@/seams/slots';", []],
    ['lib/a.ts', "import { x } from '@/features/settings';", ['shared']],
    ['seams/a.ts', "const m = () => import('@/app/App');", ['shared']],
    ['ui/a.ts', "import { x } from '../lib/b';", []],
    // The application composes: it may import any feature.
    ['app/a.ts', "import { x } from '@/features/agents';", []],
    // A feature missing from the list is refused until it is given a layer.
    ['features/newthing/a.ts', "import { x } from '@/features/settings';", ['unlisted']],
    ['features/chat/a.ts', "import { x } from '@/features/newthing';", ['upward']],
  ])('%s: %s', (file, code, expected) => {
    expect(lint(file, code)).toEqual(expected);
  });
});
