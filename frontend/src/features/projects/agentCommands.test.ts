import { describe, expect, it } from 'vitest';
import { headlessAgentName, providerByKey, sdkAgentName, sdkCommand, shortProjectName } from './agentCommands';
import { ROLE_TEMPLATES } from './roleTemplates';

describe('agent command snippets', () => {
  it.each([
    ['Acme Website Redesign 2025', 'Acme-Website-Redesig-agent', 'Acme-Website-Redesig-agent'],
    ['', 'MyAgent-agent', 'MyAgent'],
    [null, 'MyAgent-agent', 'MyAgent'],
    ["Bob's  \"app\" $(rm)", 'Bobs-app-rm-agent', 'Bobs-app-rm-agent'],
    ['Проект 日本 Acme Website Redesign 2025', 'Acme-Website-Redesig-agent', 'Acme-Website-Redesig-agent'],
    ['日本', 'MyAgent-agent', 'MyAgent-agent'],
    ['-- rm -rf --', 'rm-rf-agent', 'rm-rf-agent'],
    ['Acme Website Redesi- x', 'Acme-Website-Redesi-agent', 'Acme-Website-Redesi-agent'],
  ])('%j names the agent %j in the dialog and %j in the chat window', (name, dialog, headless) => {
    expect(sdkAgentName(name)).toBe(dialog);
    expect(headlessAgentName(name)).toBe(headless);
    expect(shortProjectName(name).length).toBeLessThanOrEqual(20);
    expect(shortProjectName(name)).not.toMatch(/^-|-$|--/);
  });

  it.each([
    [{ kind: 'claude-cli' } as const, 'ann', `npx @vostrel/sdk --username ann --password 'YOUR_PASSWORD' --agent-name "Site-agent" --claude-cli --projects "p-1"`],
    [
      { kind: 'key', provider: providerByKey('openai'), model: 'gpt-4o-mini' } as const,
      'ann',
      `npx @vostrel/sdk --username ann --password 'YOUR_PASSWORD' --agent-name "Site-agent" --openai-key 'YOUR_API_KEY' --openai-model gpt-4o-mini --projects "p-1"`,
    ],
    [
      { kind: 'key', provider: providerByKey('anthropic') } as const,
      null,
      `npx @vostrel/sdk --username YOUR_USERNAME --password 'YOUR_PASSWORD' --agent-name "Site-agent" --anthropic-key 'YOUR_API_KEY' --projects "p-1"`,
    ],
  ])('builds %j for %j', (key, username, expected) => {
    expect(sdkCommand({ projectId: 'p-1', agentName: 'Site-agent', username, key })).toBe(expected);
  });

  it('quotes a user name or project id with shell characters so it stays one word', () => {
    const cmd = sdkCommand({ projectId: '"; rm -rf ~; "', agentName: 'A-agent', username: "a'b$(x)", key: { kind: 'claude-cli' } });
    expect(cmd).toContain(`--username 'a'\\''b$(x)'`);
    expect(cmd).toContain(`--projects '"; rm -rf ~; "'`);
  });

  it('has the six role templates; the reviewer reads only', () => {
    expect(ROLE_TEMPLATES.map((t) => [t.id, t.agentName, t.capability])).toEqual([
      ['code-writer', 'Coder', 'standard'],
      ['pr-reviewer', 'Reviewer', 'readonly'],
      ['test-writer', 'Tester', 'standard'],
      ['devops', 'DevOps', 'standard'],
      ['bug-hunter', 'BugHunter', 'readonly'],
      ['architect', 'Architect', 'readonly'],
    ]);
    for (const t of ROLE_TEMPLATES) expect(t.instructions.split('\n').slice(1).every((l) => l.startsWith('- '))).toBe(true);
  });
});
