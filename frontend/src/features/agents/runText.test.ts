import { CONTEXT_BUDGET_BYTES, utf8Bytes } from '@/lib/contextBudget';
import { describe, expect, it } from 'vitest';
import type { AttachmentInfo, ChatMessage } from '@/features/chat';
import {
  CLI_TOO_OLD_TEXT,
  PLAN_MODE_PROMPT,
  attachmentsBlock,
  conversationContext,
  costCents,
  isTooOldApiErrorLine,
  reportsCliTooOld,
  systemPrompt,
} from './runText';

describe('too-old CLI reports', () => {
  it.each([
    // text, reports too old, is a too-old API error line
    [CLI_TOO_OLD_TEXT, true, false],
    ['error: CLAUDE_CODE_VERSION_TOO_OLD', true, false],
    ['API Error: 400 {"type":"claude_code_version_too_old"}', true, true],
    ['  API Error 404 This version does not support this model; 2.1.0\nor newer is required', true, true],
    ['API Error: 400 something else', false, false],
    ['API Error: 4000 claude_code_version_too_old', true, false],
    ['does not support this model' + 'x'.repeat(81) + 'or newer is required', false, false],
    ['does not support this model' + 'x'.repeat(80) + 'or newer is required', true, false],
    ['Note: API Error: 400 claude_code_version_too_old', true, false],
  ])('%j → %s / %s', (text, tooOld, apiLine) => {
    expect(reportsCliTooOld(text)).toBe(tooOld);
    expect(isTooOldApiErrorLine(text)).toBe(apiLine);
  });
});

describe('costCents', () => {
  it.each([
    [0.0123, 1],
    [0.015, 2],
    [1.234, 123],
    [0, 0],
    [null, undefined],
    [undefined, undefined],
    [Number.NaN, undefined],
  ])('%s USD → %s', (usd, cents) => {
    expect(costCents(usd)).toBe(cents);
  });
});

const m = (id: string, fields: Partial<ChatMessage>): ChatMessage => ({
  id,
  conversationId: 'p',
  sender: 'them',
  text: id,
  timestamp: '2026-01-01T00:00:00Z',
  status: 'done',
  ...fields,
});

describe('conversationContext', () => {
  it('writes the finished messages, people as User and agents by name', () => {
    const list = [
      m('hi', { sender: 'me' }),
      m('draft', { sender: 'me', status: 'sending' }),
      m('ok', { senderName: 'coder' }),
      m('anon', { senderName: '' }),
      m('failed', { status: 'error' }),
      m('bubble', { status: 'done' }),
    ];
    expect(conversationContext(list, 'bubble')).toBe('User: hi\n\nAssistant (coder): ok\n\nAssistant (Agent): anon');
  });

  it('keeps the last 20', () => {
    const list = Array.from({ length: 25 }, (_, i) => m(`t${i}`, { sender: 'me' }));
    const lines = conversationContext(list, 'x').split('\n\n');
    expect(lines).toHaveLength(20);
    expect(lines[0]).toBe('User: t5');
  });

  it('stays within the context budget when long messages are stored', () => {
    // Three pasted 49,000-character logs and a long reply the service refused to store.
    const list = [
      ...Array.from({ length: 3 }, (_, i) => m(`${i}`.repeat(49_000), { sender: 'me' })),
      m(`${'r'.repeat(300_000)}\n\n---\n_Not delivered to the project: too large_`, { senderName: 'coder' }),
      m('next question', { sender: 'me' }),
    ];
    const context = conversationContext(list, 'bubble');
    expect(utf8Bytes(context)).toBeLessThanOrEqual(CONTEXT_BUDGET_BYTES);
    expect(context.endsWith('\n\nUser: next question')).toBe(true);
    expect(context).toContain('_Not delivered to the project: too large_');
  });
});

describe('systemPrompt', () => {
  it.each([
    ['auto', 'Be brief.', 'Be brief.'],
    ['auto', undefined, ''],
    ['plan', '', PLAN_MODE_PROMPT],
    ['plan', 'Be brief.', `${PLAN_MODE_PROMPT}\n\nBe brief.`],
    ['PLAN', 'Be brief.', 'Be brief.'],
  ])('%s with %j', (mode, instructions, expected) => {
    expect(systemPrompt(mode, instructions)).toBe(expected);
  });
});

describe('attachmentsBlock', () => {
  const a = (id: string, filename: string, mimeType: string, fileSize: number): AttachmentInfo => ({
    id,
    filename,
    mimeType,
    fileSize,
    blobUrl: `k/${id}`,
  });
  it('inlines text, names images and binaries, and marks unreadable text', async () => {
    const block = await attachmentsBlock(
      [
        a('1', 'notes.md', 'text/markdown', 10),
        a('2', 'shot.png', 'image/png', 1536),
        a('3', 'logo.svg', 'image/svg+xml', 512),
        a('4', 'gone.txt', '', 2_097_152),
      ],
      async (att) => (att.id === '1' ? '# Notes' : null),
    );
    expect(block).toBe(
      '\n\n--- Attached Files ---' +
        '\n[File: notes.md]\n```\n# Notes\n```' +
        '\n[Image: shot.png (1.5 KB) — attachment id: 2]' +
        '\n[File: logo.svg (512 B) — binary file, cannot display contents]' +
        '\n[File: gone.txt (2.0 MB) — could not fetch content]',
    );
  });

  it('without a session every text file is marked unreadable', async () => {
    expect(await attachmentsBlock([a('1', 'a.py', 'text/x-python', 3)], null)).toBe(
      '\n\n--- Attached Files ---\n[File: a.py (3 B) — could not fetch content]',
    );
  });
});
