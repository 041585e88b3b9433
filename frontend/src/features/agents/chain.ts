// Loop prevention for agents answering agents: how deep a reply sits in a chain of
// agent replies, and which agents already took part in it.
import type { ChatMessage } from '@/features/chat';
import { mentionsAgent } from './mentions';

export const CHAIN_DEPTH_LIMIT = 3;
export const TASK_CHAIN_DEPTH_LIMIT = 5;
const MAX_PARENT_STEPS = 50;

export interface ReplyChain {
  depth: number;
  /** Agent names in lower case. */
  agents: string[];
}

export interface ReplyRef {
  agentName?: string;
  fromUsername?: string;
  parentMessageId?: string | null;
}

type ChainMessage = Pick<ChatMessage, 'id' | 'agentId' | 'senderName' | 'status' | 'parentMessageId'>;

/**
 * The chain of a received agent reply; `messages` is the project's list in store order,
 * the reply itself already in it.
 */
export function replyChain(reply: ReplyRef, messages: readonly ChainMessage[]): ReplyChain {
  const agents = [(reply.agentName || reply.fromUsername || '').toLowerCase()];
  const add = (name: string | undefined) => {
    const lower = (name || 'agent').toLowerCase();
    if (!agents.includes(lower)) agents.push(lower);
  };
  const byId = new Map(messages.map((m) => [m.id, m]));
  const parent = reply.parentMessageId ? byId.get(reply.parentMessageId) : undefined;
  if (parent) {
    let depth = 1;
    let current: ChainMessage | undefined = parent;
    for (let step = 0; step < MAX_PARENT_STEPS && current?.agentId; step++) {
      depth += 1;
      add(current.senderName);
      current = current.parentMessageId ? byId.get(current.parentMessageId) : undefined;
    }
    return { depth, agents };
  }
  let count = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.status === 'streaming' || m.status === 'sending') continue;
    if (!m.agentId) break;
    count += 1;
    add(m.senderName);
  }
  return { depth: Math.max(count, 1), agents };
}

/** Whether an agent should answer: below the depth limit, not yet in the chain, and mentioned. */
export function shouldRun(text: string, agentName: string, depth: number, chain: readonly string[]): boolean {
  return depth < CHAIN_DEPTH_LIMIT && !chain.includes(agentName.toLowerCase()) && mentionsAgent(text, agentName);
}

interface TaskLink {
  id: string;
  parentTaskId?: string | null;
}

/** Ancestors of a task, counted up to the task chain limit; unknown parents end the walk. */
export function taskAncestorCount(task: TaskLink, allTasks: readonly TaskLink[]): number {
  const byId = new Map(allTasks.map((t) => [t.id, t]));
  let count = 0;
  let id = task.parentTaskId ?? null;
  while (id && count < TASK_CHAIN_DEPTH_LIMIT) {
    count += 1;
    id = byId.get(id)?.parentTaskId ?? null;
  }
  return count;
}
