// The chat's rules: the mark a message of mine shows for its status, and which local
// registration hosts an online agent.
import type { LocalProject } from '@/features/projects';
import type { OnlineAgent } from '@/features/projects';
import type { ChatMessage } from './messagesStore';

export function statusMark(status: ChatMessage['status']): string {
  if (status === 'sending') return '·';
  if (status === 'error') return '✗';
  return '✓';
}

/** The local registration that hosts an online agent of this project, if any. */
export function hostedRegistration(projectId: string, agent: OnlineAgent, regs: readonly LocalProject[]): LocalProject | undefined {
  return regs.find(
    (r) =>
      r.projectId === projectId &&
      (r.agentId && agent.agentId ? r.agentId === agent.agentId : r.agentName.toLowerCase() === agent.agentName.toLowerCase()),
  );
}
