import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '@/features/chat';
import { replyChain, shouldRun, taskAncestorCount } from './chain';

function msg(id: string, fields: Partial<ChatMessage> = {}): ChatMessage {
  return { id, conversationId: 'p', sender: 'them', text: '', timestamp: '2026-01-01T00:00:00Z', status: 'done', ...fields };
}
const user = (id: string, parent?: string) => msg(id, { sender: 'me', senderName: 'ann', parentMessageId: parent });
const agent = (id: string, name: string, parent?: string, status: ChatMessage['status'] = 'done') =>
  msg(id, { senderName: name, agentId: `agent-${name}`, parentMessageId: parent, status });

describe('replyChain', () => {
  it.each([
    {
      name: 'a reply to a person has depth 1',
      store: [user('u1'), agent('r1', 'Alpha', 'u1')],
      reply: { agentName: 'Alpha', parentMessageId: 'u1' },
      expected: { depth: 1, agents: ['alpha'] },
    },
    {
      name: 'two agent replies above it give depth 3',
      store: [user('u1'), agent('r1', 'Alpha', 'u1'), agent('r2', 'Beta', 'r1'), agent('r3', 'Gamma', 'r2')],
      reply: { agentName: 'Gamma', parentMessageId: 'r2' },
      expected: { depth: 3, agents: ['gamma', 'beta', 'alpha'] },
    },
    {
      name: 'a parent chain that leaves the store ends there',
      store: [agent('r2', 'Beta', 'gone'), agent('r3', 'Gamma', 'r2')],
      reply: { agentName: 'Gamma', parentMessageId: 'r2' },
      expected: { depth: 2, agents: ['gamma', 'beta'] },
    },
    {
      name: 'names repeat only once; a missing name counts as "agent"',
      store: [user('u1'), agent('r1', 'Alpha', 'u1'), msg('r2', { agentId: 'x', parentMessageId: 'r1' }), agent('r3', 'Alpha', 'r2')],
      reply: { fromUsername: 'Alpha', parentMessageId: 'r2' },
      expected: { depth: 3, agents: ['alpha', 'agent'] },
    },
    {
      name: 'without a parent: the unbroken run of agent messages at the end of the history',
      store: [agent('r0', 'Old'), user('u1'), agent('r1', 'Alpha'), agent('s', 'Zed', undefined, 'streaming'), agent('r2', 'Beta')],
      reply: { agentName: 'Beta' },
      expected: { depth: 2, agents: ['beta', 'alpha'] },
    },
    {
      name: 'without a parent and no agent messages: depth 1',
      store: [user('u1')],
      reply: { agentName: 'Beta', parentMessageId: 'not-stored' },
      expected: { depth: 1, agents: ['beta'] },
    },
  ])('$name', ({ store, reply, expected }) => {
    expect(replyChain(reply, store)).toEqual(expected);
  });

  it('stops following a parent cycle after 50 steps', () => {
    const store = [agent('a', 'A', 'b'), agent('b', 'B', 'a')];
    expect(replyChain({ agentName: 'C', parentMessageId: 'a' }, store).depth).toBe(51);
  });
});

describe('shouldRun', () => {
  it.each([
    ['@bot go', 'bot', 0, [], true],
    ['@bot go', 'bot', 2, ['alpha'], true],
    ['@bot go', 'bot', 3, ['alpha'], false],
    ['@Bot go', 'Bot', 1, ['bot'], false],
    ['no mention', 'bot', 0, [], false],
  ])('%j for %j at depth %i with chain %j → %s', (text, name, depth, chain, expected) => {
    expect(shouldRun(text, name, depth, chain)).toBe(expected);
  });
});

describe('taskAncestorCount', () => {
  const chain = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ id: `t${i}`, parentTaskId: i === 0 ? null : `t${i - 1}` }));
  it.each([
    [{ id: 'x' }, [], 0],
    [{ id: 'x', parentTaskId: 'unknown' }, [], 1],
    [{ id: 'x', parentTaskId: 't2' }, chain(3), 3],
    [{ id: 'x', parentTaskId: 't3' }, chain(4), 4],
    [{ id: 'x', parentTaskId: 't4' }, chain(5), 5],
    [{ id: 'x', parentTaskId: 't8' }, chain(9), 5],
  ])('%j → %i', (task, all, expected) => {
    expect(taskAncestorCount(task, all)).toBe(expected);
  });
});
