// The texts a local run builds and recognises: conversation context, the system
// prompt, the attachments block, the too-old-CLI reports and usage cents.
import type { AttachmentInfo, ChatMessage } from '@/features/chat';
import { isImage, isTextByMime, isTextByName, sizeText } from '@/features/chat';
import { boundedContext } from '@/lib/contextBudget';

export const CONTEXT_MESSAGES = 20;

export const CLI_TOO_OLD_TEXT =
  'Your Claude Code CLI is too old for the current model — run `claude update` on this machine, then try again.';

export const PLAN_MODE_PROMPT =
  'You are in PLAN MODE. Analyze the request and provide a detailed plan of what changes you would make, including specific files and code snippets. Do NOT execute any file modifications, write any files, or run any commands that change state. You may read files for context. Format your plan clearly with numbered steps.';

const TOO_OLD_MARKER = /claude_code_version_too_old/i;
const TOO_OLD_PHRASE = /does not support this model[\s\S]{0,80}or newer is required/i;
const API_ERROR_LINE = /^\s*API Error:?\s*\d{3}\b/;

/** The agent (or the back end) says the Claude Code CLI is too old for the model. */
export function reportsCliTooOld(text: string): boolean {
  return text.includes(CLI_TOO_OLD_TEXT) || TOO_OLD_MARKER.test(text) || TOO_OLD_PHRASE.test(text);
}

/** An "API Error: 4xx ..." line that reports the too-old CLI; never shown in the bubble. */
export function isTooOldApiErrorLine(text: string): boolean {
  return API_ERROR_LINE.test(text) && (TOO_OLD_MARKER.test(text) || TOO_OLD_PHRASE.test(text));
}

/** Whole US cents from the agent's dollar cost; none when the cost is unknown. */
export function costCents(costUsd: number | null | undefined): number | undefined {
  if (typeof costUsd !== 'number' || !Number.isFinite(costUsd)) return undefined;
  return Math.round(costUsd * 100);
}

/**
 * The last finished messages of the project, as the agent's conversation context, kept
 * within the context budget (see contextBudget) so that no stored message can make the
 * prompt too large to start a run.
 */
export function conversationContext(messages: readonly ChatMessage[], excludeId: string): string {
  return boundedContext(
    messages
      .filter((m) => m.status === 'done' && m.id !== excludeId)
      .slice(-CONTEXT_MESSAGES)
      .map((m) => (m.sender === 'me' ? `User: ${m.text}` : `Assistant (${m.senderName || 'Agent'}): ${m.text}`)),
  );
}

export function systemPrompt(executionMode: string, instructions: string | undefined): string {
  if (executionMode !== 'plan') return instructions ?? '';
  return instructions ? `${PLAN_MODE_PROMPT}\n\n${instructions}` : PLAN_MODE_PROMPT;
}

/** Fetches one text attachment's content, or null when it cannot be read. */
export type TextFetcher = (attachment: AttachmentInfo) => Promise<string | null>;

/** The prompt block that tells the agent what files came with the message. */
export async function attachmentsBlock(attachments: readonly AttachmentInfo[], fetchText: TextFetcher | null): Promise<string> {
  const entries = await Promise.all(
    attachments.map(async (a) => {
      const size = sizeText(a.fileSize);
      if (isTextByMime(a.mimeType) || isTextByName(a.filename)) {
        const content = fetchText ? await fetchText(a).catch(() => null) : null;
        if (content === null) return `\n[File: ${a.filename} (${size}) — could not fetch content]`;
        return `\n[File: ${a.filename}]\n\`\`\`\n${content}\n\`\`\``;
      }
      if (isImage(a.mimeType)) return `\n[Image: ${a.filename} (${size}) — attachment id: ${a.id}]`;
      return `\n[File: ${a.filename} (${size}) — binary file, cannot display contents]`;
    }),
  );
  return `\n\n--- Attached Files ---${entries.join('')}`;
}
