import { describe, expect, it } from 'vitest';
import { agentInstructions, lastUsedText, snippet, type SnippetInput } from './apiKeyRules';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe('last used', () => {
  it.each([
    [null, 'Never'],
    ['not a date', 'Never'],
    [ago(59_000), 'Just now'],
    [ago(90_000), '1m ago'],
    [ago(59 * 60_000), '59m ago'],
    [ago(60 * 60_000), '1h ago'],
    [ago(25 * 3_600_000), '1d ago'],
    [ago(30 * 86_400_000), '30d ago'],
  ])('%j reads %j', (at, text) => {
    expect(lastUsedText(at, NOW)).toBe(text);
  });
});

describe('snippets', () => {
  const listed: SnippetInput = { base: 'https://api.example/', projectId: 'p1', key: { kind: 'prefix', prefix: 'vs_abc' } };
  const fresh: SnippetInput = { base: 'https://api.example', projectId: '{PROJECT_ID}', key: { kind: 'env' } };

  it('a listed key shows its prefix and "..."', () => {
    expect(snippet('curl', listed)).toBe(
      [
        'curl -X POST https://api.example/api/projects/p1/messages \\',
        "  -H 'X-API-Key: vs_abc...' \\",
        "  -H 'Content-Type: application/json' \\",
        `  -d '{"text": "Hello from my agent"}'`,
      ].join('\n'),
    );
    expect(snippet('python', listed)).toBe(
      [
        'import requests',
        '',
        'response = requests.post(',
        "    'https://api.example/api/projects/p1/messages',",
        "    headers={'X-API-Key': 'vs_abc...'},",
        "    json={'text': 'Hello from my agent'}",
        ')',
      ].join('\n'),
    );
    expect(snippet('node', listed)).toBe(
      [
        'const response = await fetch(',
        "  'https://api.example/api/projects/p1/messages',",
        '  {',
        "    method: 'POST',",
        "    headers: { 'X-API-Key': 'vs_abc...', 'Content-Type': 'application/json' },",
        "    body: JSON.stringify({ text: 'Hello from my agent' })",
        '  }',
        ');',
      ].join('\n'),
    );
  });

  it.each([
    ['curl', '-H "X-API-Key: $VOSTREL_API_KEY"'],
    ['python', "headers={'X-API-Key': os.environ['VOSTREL_API_KEY']}"],
    ['node', "'X-API-Key': process.env.VOSTREL_API_KEY"],
  ] as const)('a new key is read from the environment in %s', (language, line) => {
    const text = snippet(language, fresh);
    expect(text).toContain(line);
    expect(text).toContain('/api/projects/{PROJECT_ID}/messages');
  });

  it('python reading the environment imports os first', () => {
    expect(snippet('python', fresh).split('\n').slice(0, 2)).toEqual(['import os', 'import requests']);
  });
});

describe('agent instructions', () => {
  it('for a listed key, line by line', () => {
    expect(agentInstructions({ base: 'https://api.example', projectId: 'p1', projectName: 'Launch', key: { kind: 'prefix', prefix: 'vs_abc' } }).split('\n')).toEqual([
      '## Vostrel Integration',
      '',
      'Report progress to the team by posting to the "Launch" project channel.',
      '',
      'Endpoint: POST https://api.example/api/projects/p1/messages',
      '',
      'Headers:',
      '  X-API-Key: vs_abc...',
      '  Content-Type: application/json',
      '',
      'Body: { "text": "your message", "senderName": "AgentName" }',
      '',
      'Example using curl:',
      '  curl -X POST https://api.example/api/projects/p1/messages \\',
      "    -H 'X-API-Key: vs_abc...' \\",
      "    -H 'Content-Type: application/json' \\",
      `    -d '{"text": "Task completed successfully", "senderName": "Agent"}'`,
      '',
      'Use this after completing tasks, encountering errors, or when you need team input.',
      'Post concise status updates — the team sees them in real time.',
    ]);
  });

  it('for a new key, a placeholder and where to set it, never a key text', () => {
    const text = agentInstructions({ base: 'https://api.example', projectId: '{PROJECT_ID}', projectName: '{PROJECT_NAME}', key: { kind: 'env' } });
    expect(text).toContain('  X-API-Key: $VOSTREL_API_KEY\n');
    expect(text).toContain('    -H "X-API-Key: $VOSTREL_API_KEY" \\');
    expect(text).toContain('set it where the agent runs');
    expect(text).toContain('posting to the "{PROJECT_NAME}" project channel');
    expect(text).not.toMatch(/vs_/);
  });
});
