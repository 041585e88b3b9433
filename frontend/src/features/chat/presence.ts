// Pure rules of the chat window's header and task hand-off.

export function countWord(n: number, word: 'agent' | 'member'): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

/** "3 members online · 1 agent", "2 agents online", "no one online", "online". */
export function presenceText(members: number | undefined, agents: number): string {
  const agentsOnline = `${countWord(agents, 'agent')} online`;
  if (members === undefined) return agents > 0 ? agentsOnline : 'online';
  if (members === 0) return agents > 0 ? agentsOnline : 'no one online';
  const head = `${countWord(members, 'member')} online`;
  return agents > 0 ? `${head} · ${countWord(agents, 'agent')}` : head;
}

export interface ProposedTask {
  title: string;
  description: string;
  sourceMessageId: string;
}

export const TASK_TITLE_MAX = 100;

export function taskFromMessage(m: { id: string; text: string }): ProposedTask {
  const firstLine = m.text.split('\n')[0] ?? '';
  return { title: [...firstLine].slice(0, TASK_TITLE_MAX).join(''), description: m.text, sourceMessageId: m.id };
}

export const MESSAGE_LIMIT = 50_000;
export const COUNTER_FROM = 45_000;

/** The mention query before the caret: the text after the last "@" that starts the text or follows whitespace. */
export function mentionQuery(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  for (let i = before.length - 1; i >= 0; i--) {
    const ch = before[i]!;
    if (/\s/.test(ch)) return null;
    if (ch === '@' && (i === 0 || /\s/.test(before[i - 1]!))) return { start: i, query: before.slice(i + 1) };
  }
  return null;
}

export function insertMention(text: string, start: number, caret: number, agentName: string): { text: string; caret: number } {
  const inserted = `@${agentName} `;
  return { text: text.slice(0, start) + inserted + text.slice(caret), caret: start + inserted.length };
}
