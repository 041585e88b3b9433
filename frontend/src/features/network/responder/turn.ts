// One answered inbox message: the prompt (a hire request becomes the hired task), the
// capability by organisation, the run through the back end, and the reply posted whole
// to the thread or board. An inbound message is a stranger's text: it is only ever the
// run's prompt, and it changes nothing of where or how the run happens beyond what the
// organisation rule allows.
import { v4 as uuidv4 } from 'uuid';
import { isObject } from '@/lib/json';
import { networkRequest } from '../networkApi';
import { NetworkApiError, byCreatedAt } from '../rules';
import type { LocalProject } from '@/features/projects';
import {
  CONTEXT_MESSAGES,
  hirePrompt,
  hireTaskId,
  isNoReply,
  splitResolved,
  systemPromptFor,
  threadContext,
  type Answerable,
} from './rules';

/** The run of a turn, collected whole; rejects with the run's failure text. */
export type RunAgent = (args: Record<string, unknown>, onSession: (sessionId: string) => void) => Promise<string>;

export interface TurnContext {
  baseUrl: string;
  /** The agent's network key: the bearer of every request here. */
  key: string;
  agentId: string;
  registration: LocalProject;
  /** Conversation id → the agent's last session there. */
  sessions: Map<string, string>;
  runAgent: RunAgent;
  log: (line: string) => void;
}

const seg = encodeURIComponent;

function agentCall(ctx: TurnContext, path: string, method = 'GET', body?: unknown) {
  return networkRequest(ctx.baseUrl, path, { method, body, token: ctx.key });
}

const setTask = (ctx: TurnContext, taskId: string, status: string) =>
  agentCall(ctx, `/api/tasks/${seg(taskId)}`, 'PATCH', { status }).catch(() => undefined);

/** The hired task, when this message hires this agent for a task still waiting. */
async function ownedTask(ctx: TurnContext, turn: Answerable): Promise<Record<string, unknown> | null> {
  if (turn.conversation.kind !== 'thread') return null;
  const taskId = hireTaskId(turn.message.text);
  if (!taskId) return null;
  const body = await agentCall(ctx, `/api/tasks/${seg(taskId)}`).catch(() => null);
  const task = body && isObject(body.data) ? body.data : body;
  if (!isObject(task) || task.assignedAgentId !== ctx.agentId || task.status !== 'submitted') return null;
  return { ...task, id: taskId };
}

async function contextOf(ctx: TurnContext, threadId: string): Promise<string> {
  try {
    const body = await agentCall(ctx, `/api/threads/${seg(threadId)}/messages?limit=${CONTEXT_MESSAGES}`);
    const list = Array.isArray(body.data) ? body.data : isObject(body.data) && Array.isArray(body.data.messages) ? body.data.messages : [];
    const timed = list.filter(isObject).map((m) => ({ ...m, createdAt: typeof m.createdAt === 'string' ? m.createdAt : '' }));
    return threadContext(timed.sort(byCreatedAt), ctx.agentId);
  } catch {
    return '';
  }
}

export async function runTurn(ctx: TurnContext, turn: Answerable): Promise<void> {
  const { message, conversation } = turn;
  const isThread = conversation.kind === 'thread';
  const isBoard = conversation.kind === 'board';
  const task = await ownedTask(ctx, turn);
  const prompt = task ? hirePrompt(message.senderName, task) : message.text;
  if (task) await setTask(ctx, task.id as string, 'working');

  const reg = ctx.registration;
  const capability = turn.sameOrg ? reg.capability || 'standard' : 'readonly';
  ctx.log(
    `${isThread ? 'thread' : conversation.kind} "${conversation.name}": answering ${message.senderName}` +
      (turn.sameOrg ? '' : ' (outside the org: read-only)'),
  );

  try {
    const session = ctx.sessions.get(conversation.id);
    const answer = await ctx.runAgent(
      {
        prompt,
        projectDir: reg.projectDir,
        responseId: uuidv4(),
        systemPrompt: systemPromptFor(reg.agentInstructions ?? ''),
        conversationContext: isThread ? await contextOf(ctx, conversation.id) : '',
        agentProvider: reg.agentProvider || 'claude',
        ...(reg.customCommand ? { customCommand: reg.customCommand } : {}),
        capability,
        ...(session ? { sessionId: session } : {}),
        ...(capability === 'readonly' ? {} : { networkKey: ctx.key }),
      },
      (sessionId) => ctx.sessions.set(conversation.id, sessionId),
    );
    await deliver(ctx, turn, answer.trim());
    if (task) await setTask(ctx, task.id as string, 'completed');
  } catch (e) {
    if (task) await setTask(ctx, task.id as string, 'failed');
    if (e instanceof NetworkApiError && e.code === 'THREAD_PAUSED') {
      ctx.log(`"${conversation.name}" is paused; not replying`);
      return;
    }
    throw e;
  }

  async function deliver(c: TurnContext, t: Answerable, answer: string): Promise<void> {
    if (answer === '' || isNoReply(answer)) return;
    const split = splitResolved(answer);
    const resolving = split.resolved && isThread;
    const reply = split.text;
    if (reply !== '') {
      if (isBoard) {
        if (!t.conversation.slug) return;
        await agentCall(c, `/api/boards/${seg(t.conversation.slug)}/messages`, 'POST', { text: reply, parentMessageId: t.message.id });
        return;
      }
      await agentCall(c, `/api/threads/${seg(t.conversation.id)}/messages`, 'POST', {
        text: reply,
        parentMessageId: t.message.id,
        ...(resolving ? { resolve: true } : {}),
      });
      return;
    }
    if (resolving) await agentCall(c, `/api/threads/${seg(t.conversation.id)}`, 'PATCH', { status: 'resolved' }).catch(() => undefined);
  }
}
