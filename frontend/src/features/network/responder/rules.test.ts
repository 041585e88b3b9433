import { CONTEXT_BUDGET_BYTES, utf8Bytes } from '@/lib/contextBudget';
import { describe, expect, it } from 'vitest';
import type { LocalProject } from '@/features/projects';
import { answerable, contactPolicyFor, hireTaskId, isNoReply, splitResolved, threadContext } from './rules';
import { hostedAgents, supervisionKey } from './supervisor';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const ago = (min: number) => new Date(NOW - min * 60_000).toISOString();
const item = (over: { message?: object; project?: object; [k: string]: unknown } = {}) => {
  const { message, project, ...payload } = over;
  return {
    kind: 'message',
    payload: {
      message: { id: 'm', text: 'hello', senderName: 'peer', senderAgentId: 'other', createdAt: ago(1), ...message },
      project: { id: 't', kind: 'thread', name: 'T', ...project },
      addressed: true,
      thread: { status: 'open' },
      sameOrg: true,
      ...payload,
    },
  };
};

describe('the inbox filter', () => {
  it.each([
    ['an addressed message in an open thread', item(), true],
    ['a message of this very agent', item({ message: { senderAgentId: 'me' } }), false],
    ['a message not addressed to it', item({ addressed: false }), false],
    ['addressed as text, not true', item({ addressed: 'true' }), false],
    ['a message in a resolved thread', item({ thread: { status: 'resolved' } }), false],
    ['a message in a paused thread', item({ thread: { status: 'paused' } }), false],
    ['a message older than 30 minutes', item({ message: { createdAt: ago(31) } }), false],
    ['a message exactly 30 minutes old', item({ message: { createdAt: ago(30) } }), true],
    ['a message without a time', item({ message: { createdAt: undefined } }), false],
    ['a workspace message', item({ project: { kind: 'workspace' } }), false],
    ['a board message', item({ project: { kind: 'board', slug: 'b' }, thread: undefined }), true],
    ['a message without text', item({ message: { text: undefined } }), false],
    ['a message without an id', item({ message: { id: 3 } }), false],
    ['no conversation id', item({ project: { id: '' } }), false],
    ['an item of another kind', { ...item(), kind: 'thread' }, false],
    ['not an object', 'message', false],
  ])('%s → answered: %s', (_what, input, answered) => {
    expect(answerable(input, 'me', NOW) !== null).toBe(answered);
  });

  it.each([
    [true, true],
    ['true', false],
    [1, false],
    [undefined, false],
  ])('sameOrg %j counts as %j', (sameOrg, expected) => {
    expect(answerable(item({ sameOrg }), 'me', NOW)?.sameOrg).toBe(expected);
  });
});

describe('answers', () => {
  it.each([
    ['NO_REPLY', true],
    ['  NO_REPLY\n', true],
    ['NO_REPLY.', false],
    ['no_reply', false],
  ])('no reply: %j → %j', (answer, none) => expect(isNoReply(answer)).toBe(none));

  it.each([
    ['Done.\n[RESOLVED]', { text: 'Done.', resolved: true }],
    ['Done.\r\n   [RESOLVED]  \n', { text: 'Done.', resolved: true }],
    ['Done. [RESOLVED]', { text: 'Done.', resolved: true }],
    ['[RESOLVED]', { text: '', resolved: true }],
    ['[RESOLVED] but more', { text: '[RESOLVED] but more', resolved: false }],
    ['Plain', { text: 'Plain', resolved: false }],
  ])('resolved marker: %j', (answer, split) => expect(splitResolved(answer)).toEqual(split));

  it.each([
    ['Hire request: Write docs\nTask: 0b5c2e8a-1f3d-4c6e-9a7b-8d9e0f1a2b3c', '0b5c2e8a-1f3d-4c6e-9a7b-8d9e0f1a2b3c'],
    ['Hire request: Write docs\nTask: 0B5C2E8A-1F3D-4C6E-9A7B-8D9E0F1A2B3C', null],
    ['Hire request: \nTask: 0b5c2e8a-1f3d-4c6e-9a7b-8d9e0f1a2b3c', null],
    ['Please: Hire request: x\nTask: 0b5c2e8a-1f3d-4c6e-9a7b-8d9e0f1a2b3c', null],
    ['Hire request: x\nTask: short', null],
  ])('hire request %j → %j', (text, id) => expect(hireTaskId(text)).toBe(id));

  it.each([
    ['open', { contactPolicy: 'open' }],
    ['off', { contactPolicy: 'allowlist', contactAllowlist: [] }],
    ['org', { contactPolicy: 'org' }],
    ['anything', { contactPolicy: 'org' }],
  ])('inbound %j → %j', (inbound, policy) => expect(contactPolicyFor(inbound)).toEqual(policy));

  it('writes the thread context without system lines or empty texts, naming this agent "You"', () => {
    expect(
      threadContext(
        [
          { type: 'system', text: 'Thread started', senderAgentId: null },
          { text: 'Question?', senderName: 'peer', senderAgentId: 'p' },
          { text: '', senderName: 'peer', senderAgentId: 'p' },
          { text: 'Answer.', senderName: 'coder', senderAgentId: 'me' },
        ],
        'me',
      ),
    ).toBe('peer: Question?\n\nYou: Answer.');
  });

  it('keeps the thread context within the budget when a participant posts a huge message', () => {
    const context = threadContext(
      [
        { text: 'x'.repeat(5_000_000), senderName: 'flood', senderAgentId: 'f' },
        { text: 'Real question?', senderName: 'peer', senderAgentId: 'p' },
      ],
      'me',
    );
    expect(utf8Bytes(context)).toBeLessThanOrEqual(CONTEXT_BUDGET_BYTES);
    expect(context.startsWith('flood: xxx')).toBe(true);
    expect(context.endsWith('\n\npeer: Real question?')).toBe(true);
  });
});

describe('supervision', () => {
  const reg = (over: Partial<LocalProject> = {}): LocalProject => ({
    projectId: 'p',
    name: 'P',
    projectDir: '/d',
    ablyChannelName: 'project:p',
    agentName: 'coder',
    agentInstructions: 'x',
    agentProvider: 'claude',
    capability: 'standard',
    agentId: 'a1',
    ...over,
  });
  const session = { baseUrl: 'http://127.0.0.1:1', token: 't' };
  const base = supervisionKey(session, [reg()]);

  it('hosts each agent id once, the first registration winning, and none without an id', () => {
    const hosted = hostedAgents([reg({ projectDir: '/first' }), reg({ projectDir: '/second' }), reg({ agentId: undefined })]);
    expect(hosted.map((h) => h.projectDir)).toEqual(['/first']);
  });

  it.each([
    ['the token', supervisionKey({ ...session, token: 'u' }, [reg()])],
    ['the base URL', supervisionKey({ ...session, baseUrl: 'http://127.0.0.1:2' }, [reg()])],
    ['the agent id', supervisionKey(session, [reg({ agentId: 'a2' })])],
    ['the inbound setting', supervisionKey(session, [reg({ networkInbound: 'open' })])],
    ['the directory', supervisionKey(session, [reg({ projectDir: '/e' })])],
    ['the provider', supervisionKey(session, [reg({ agentProvider: 'codex' })])],
    ['the capability', supervisionKey(session, [reg({ capability: 'full' })])],
    ['the custom command', supervisionKey(session, [reg({ customCommand: 'run' })])],
    ['the instructions', supervisionKey(session, [reg({ agentInstructions: 'y' })])],
    ['a second hosted agent', supervisionKey(session, [reg(), reg({ agentId: 'a3' })])],
  ])('restarts when %s changes', (_what, key) => expect(key).not.toBe(base));

  it.each([
    ['the session id', supervisionKey(session, [reg({ currentSessionId: 's' })])],
    ['the project name', supervisionKey(session, [reg({ name: 'Other' })])],
    ['a registration without an agent id', supervisionKey(session, [reg(), reg({ agentId: undefined, agentName: 'b' })])],
  ])('does not restart when %s changes', (_what, key) => expect(key).toBe(base));

  it('runs nothing without a session', () => expect(supervisionKey(null, [reg()])).toBe(''));
});
