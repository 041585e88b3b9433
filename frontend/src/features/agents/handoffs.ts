// Hand-off lines in an agent's reply: [HANDOFF: @name "title"] becomes a follow-up task.

export interface Handoff {
  agentName: string;
  title: string;
}

const HANDOFF = /\[HANDOFF:\s*@([A-Za-z0-9_-]+)\s+"([^"]*)"\]/g;

export function parseHandoffs(text: string): Handoff[] {
  return [...text.matchAll(HANDOFF)].map((m) => ({ agentName: m[1]!, title: m[2]! }));
}

export function handoffDescription(finishedTitle: string, agentName: string): string {
  return `Follow-up from task "${finishedTitle}" completed by @${agentName}`;
}
