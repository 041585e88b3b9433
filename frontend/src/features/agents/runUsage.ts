// A run's usage as the service counts it: one "response" event with the provider, the
// model, the agent and this machine, the tokens and the cost in cents.
import { useSettingsStore } from '@/features/settings';
import { currentSession } from '@/lib/http';
import { reportUsage } from './clientKeys';
import type { UsageEventPayload } from './runEvents';
import { costCents } from './runText';

export interface RunIdentity {
  projectId: string;
  replyId: string;
  /** The agent's name as shown on its bubble. */
  displayName: string;
  /** The registration's provider, when the event names none. */
  provider: string;
  agentId: string | undefined;
}

export function reportRunUsage(run: RunIdentity, e: UsageEventPayload): void {
  if (!currentSession()) return;
  const machine = useSettingsStore.getState().settings.machineName;
  const cents = costCents(e.costUsd);
  reportUsage(run.projectId, [
    {
      provider: e.provider || run.provider || 'claude',
      ...(e.model ? { model: e.model } : {}),
      ...(run.agentId ? { agentId: run.agentId } : {}),
      agentName: run.displayName,
      ...(machine ? { agentMachine: machine } : {}),
      eventType: 'response',
      inputTokens: e.inputTokens ?? 0,
      outputTokens: e.outputTokens ?? 0,
      ...(cents !== undefined ? { costCents: cents } : {}),
      responseId: run.replyId,
    },
  ]);
}
