import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startServer, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useTrustStore } from '@/features/agents';
import { useContactsStore } from '@/features/projects';
import type { ChatMessage } from './messagesStore';
import { ConfirmDialog } from '@/ui/dialog';
import { Composer } from './Composer';
import { MessageBubble } from './MessageBubble';
import { useMessagesStore } from './messagesStore';
import { applyStatus } from '@/features/moderation';
import { TrustApprovalCards } from '@/features/agents';

let server: TestServer;
beforeAll(async () => {
  server = await startServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.log.length = 0;
  useAuthStore.getState().setAuth('tok', 'u1', 'ann');
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
});

const file = (name: string, type: string, size = 4) => new File([new Uint8Array(size)], name, { type });

function composer(overrides: Partial<Parameters<typeof Composer>[0]> = {}) {
  const onSend = vi.fn(async () => ({ ok: true as const, messageId: 'm1' }));
  render(<Composer onSend={onSend} onlineAgents={[]} projectId="p1" replyTo={null} onCancelReply={() => undefined} {...overrides} />);
  return { onSend, field: screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement };
}

describe('Composer', () => {
  it('sends once for two presses within 300 ms and clears the field', async () => {
    const { onSend, field } = composer();
    fireEvent.change(field, { target: { value: 'hello' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(field.value).toBe(''));
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(onSend).toHaveBeenCalledWith('hello', undefined);
  });

  it('shows the counter past 45,000 and refuses 50,001 characters', async () => {
    const { onSend, field } = composer();
    fireEvent.change(field, { target: { value: 'x'.repeat(45_000) } });
    expect(screen.queryByTestId('char-counter')).toBeNull();
    fireEvent.change(field, { target: { value: 'x'.repeat(50_001) } });
    expect(screen.getByTestId('char-counter')).toHaveTextContent('50,001/50,000');
    expect(screen.getByTestId('char-counter')).toHaveClass('text-destructive');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
  });

  it('keeps the text and shows the error line when the send fails', async () => {
    const onSend = vi.fn(async () => {
      throw new Error('boom');
    });
    const { field } = composer({ onSend });
    fireEvent.change(field, { target: { value: 'retry me' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await screen.findByRole('alert')).toHaveTextContent("Couldn't send: boom");
    expect(field.value).toBe('retry me');
  });

  it('adds 200 pasted files without text, marks a file over 50 MiB, and never locks without a session', async () => {
    const { onSend, field } = composer();
    const files = Array.from({ length: 200 }, (_, i) => file(`f${i}.txt`, 'text/plain'));
    const big = { ...file('big.bin', ''), name: 'big.bin', type: '', size: 52_428_801 } as unknown as File;
    Object.defineProperty(big, 'size', { value: 52_428_801 });
    fireEvent.paste(field, { clipboardData: { files: [...files, big] } });
    expect(screen.getAllByTestId('file-chip')).toHaveLength(201);
    expect(screen.getAllByTestId('file-chip').at(-1)).toHaveAttribute('data-status', 'error');
    expect(field.value).toBe('');
    // No session: the send stops before uploading and the composer stays usable.
    act(() => useAuthStore.getState().clearAuth());
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(field).not.toBeDisabled());
    expect(field.placeholder).toBe('Type a message...');
    expect(onSend).not.toHaveBeenCalled();
    expect(server.log).toHaveLength(0);
  });

  it('draws the emoji picker in the system font, with no images from another host', async () => {
    // jsdom has no IntersectionObserver, which the picker's lazy loading needs.
    vi.stubGlobal('IntersectionObserver', class { observe() {} unobserve() {} disconnect() {} takeRecords() { return []; } });
    composer();
    fireEvent.click(screen.getByTitle('Emoji'));
    const search = await screen.findByPlaceholderText('Search emoji...', {}, { timeout: 15_000 });
    const picker = search.closest('aside') ?? document.body;
    await waitFor(() => expect(picker.querySelector('[data-unified]')).not.toBeNull());
    expect([...document.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([]);
    // Each emoji is a character of the system font.
    expect(picker.querySelector('[data-unified]')!.textContent).toMatch(/\p{Extended_Pictographic}/u);
  });

  it('is not sendable with only failed chips', () => {
    const { field } = composer();
    const big = file('big.bin', '');
    Object.defineProperty(big, 'size', { value: 52_428_801 });
    fireEvent.paste(field, { clipboardData: { files: [big] } });
    expect(screen.getByTestId('file-chip')).toHaveAttribute('data-status', 'error');
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
    fireEvent.change(field, { target: { value: 'words' } });
    expect(screen.getByRole('button', { name: 'Send' })).toBeEnabled();
  });

  it('keeps files dropped while a send is under way', async () => {
    let finish!: () => void;
    const onSend = vi.fn(() => new Promise<{ ok: true; messageId: string }>((resolve) => (finish = () => resolve({ ok: true, messageId: 'm1' }))));
    const { field } = composer({ onSend });
    fireEvent.change(field, { target: { value: 'hello' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(onSend).toHaveBeenCalled());
    fireEvent.drop(field.closest('.border-t')!, { dataTransfer: { files: [file('late.txt', 'text/plain')], types: ['Files'] } });
    expect(screen.getAllByTestId('file-chip')).toHaveLength(1);
    await act(async () => finish());
    await waitFor(() => expect(field.value).toBe(''));
    expect(screen.getAllByTestId('file-chip')).toHaveLength(1);
    expect(screen.getByTestId('file-chip')).toHaveTextContent('late.txt');
  });

  it('completes a mention with the keyboard', async () => {
    const agents = ['coder', 'copilot', 'cook'].map((agentName, i) => ({ connectionId: `c${i}`, agentName, machineName: 'box' }));
    const { field } = composer({ onlineAgents: agents });
    await userEvent.type(field, 'hi @co');
    const options = screen.getAllByRole('option');
    expect(options).toHaveLength(3);
    expect(options[2]).toHaveAttribute('aria-selected', 'true');
    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getAllByRole('option')[0]).toHaveAttribute('aria-selected', 'true');
    await userEvent.keyboard('{Enter}');
    expect(field.value).toBe('hi @coder ');
    expect(screen.queryAllByRole('option')).toHaveLength(0);
  });
});

const message = (over: Partial<ChatMessage> = {}): ChatMessage => ({
  id: 'm1',
  conversationId: 'p-bubble',
  sender: 'them',
  senderName: 'bot',
  text: 'hello',
  timestamp: '2026-01-01T10:00:00Z',
  status: 'done',
  ...over,
});

describe('MessageBubble', () => {
  it('shows only typing dots while an empty reply streams, then dots after the text', () => {
    const { rerender } = render(<MessageBubble message={message({ text: '', status: 'streaming' })} onReply={() => undefined} />);
    expect(screen.getByTestId('typing-dots')).toBeInTheDocument();
    expect(screen.queryByTitle('Reply')).toBeNull();
    rerender(<MessageBubble message={message({ text: 'partial', status: 'streaming' })} onReply={() => undefined} />);
    expect(screen.getByText('partial')).toBeInTheDocument();
    expect(screen.getByTestId('typing-dots')).toBeInTheDocument();
    rerender(<MessageBubble message={message()} onReply={() => undefined} />);
    expect(screen.queryByTestId('typing-dots')).toBeNull();
    expect(screen.getByTitle('Reply')).toBeInTheDocument();
  });

  it('a status answer for a message no longer in the list adds nothing, and a record without text still draws', () => {
    const store = useMessagesStore.getState();
    store.clearConversation('p-bubble');
    // The answer to a status change that arrives after "Clear chat history".
    applyStatus(message(), 'hidden');
    expect(useMessagesStore.getState().messages['p-bubble']).toBeUndefined();
    store.addMessage(message());
    applyStatus(message(), 'hidden');
    expect(useMessagesStore.getState().messages['p-bubble']).toEqual([message({ moderationStatus: 'hidden' })]);
    store.clearConversation('p-bubble');
    // A damaged record (no text) as a placeholder, then restored as a bubble.
    const partial = { ...message(), text: undefined } as unknown as ChatMessage;
    const { rerender } = render(<MessageBubble message={{ ...partial, moderationStatus: 'hidden' }} />);
    expect(screen.getByText('Hidden by a moderator')).toBeInTheDocument();
    rerender(<MessageBubble message={{ ...partial, moderationStatus: 'visible' }} />);
    expect(screen.getByTestId('message')).toBeInTheDocument();
  });

  it('renders markup, scripts and bidi controls as text only', () => {
    const text = '<img src=x onerror="window.__x=1"><script>window.__y=1</script>\u202Eevil\u202C ' + 'w'.repeat(10_000);
    const { container } = render(<MessageBubble message={message({ text, senderName: '<b>name</b>' })} />);
    expect(container.querySelector('img, script, b')).toBeNull();
    expect(container.textContent).toContain('<script>window.__y=1</script>');
    expect(screen.getByText('<b>name</b>')).toBeInTheDocument();
  });

  it('shows an SVG as a file chip, never as a picture', () => {
    render(<MessageBubble message={message({ attachments: [{ id: 'a1', filename: 'x.svg', mimeType: 'image/svg+xml', fileSize: 1536, blobUrl: 'k' }] })} />);
    expect(screen.getByRole('button', { name: /x\.svg/ })).toHaveTextContent('1.5 KB');
    expect(screen.queryByText('Loading image...')).toBeNull();
  });

  it('hides the text of a moderated post from a member who does not manage the board', () => {
    useContactsStore.getState().upsertContact({ id: 'p-bubble', name: 'B', description: null, ownerId: null, orgId: null, ablyChannelName: 'c', role: 'member', createdAt: null, memberCount: null, messageCount: null, isOnline: false, lastSeen: null, onlineAgents: [] });
    render(<MessageBubble message={message({ moderationStatus: 'hidden', text: 'secret words' })} />);
    expect(screen.getByText('Hidden by a moderator')).toBeInTheDocument();
    expect(screen.queryByText('secret words')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Show' })).toBeNull();
  });

  it('marks my messages by status', () => {
    const { rerender } = render(<MessageBubble message={message({ sender: 'me', status: 'sent' })} />);
    expect(screen.getByTestId('status-mark')).toHaveTextContent('✓');
    rerender(<MessageBubble message={message({ sender: 'me', status: 'error' })} />);
    expect(screen.getByTestId('status-mark')).toHaveTextContent('✗');
  });
});

describe('trust approval cards', () => {
  it('runs always, once, or not at all, and removes the card each time', async () => {
    const approvals: boolean[] = [];
    for (const id of ['r1', 'r2', 'r3']) {
      useTrustStore.getState().addPending({ id, projectId: 'p1', senderId: `sender-${id}-123456`, senderName: 'mallory', agentName: `agent${id}`, text: 'rm -rf', onApprove: (a) => approvals.push(a) });
    }
    render(<TrustApprovalCards projectId="p1" />);
    expect(screen.getAllByTestId('approval-card')).toHaveLength(3);
    expect(screen.getAllByText('account sender-r')[0]).toHaveAttribute('title', 'Authenticated account id');
    await userEvent.click(screen.getAllByRole('button', { name: 'Always allow this account' })[0]!);
    await userEvent.click(screen.getAllByRole('button', { name: 'Allow once' })[0]!);
    await userEvent.click(screen.getByRole('button', { name: 'No' }));
    expect(approvals).toEqual([true, false]);
    expect(screen.queryAllByTestId('approval-card')).toHaveLength(0);
  });
});

describe('ConfirmDialog', () => {
  it('runs the cancel action on Escape, not the confirm action', async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ConfirmDialog open title="Clear chat history" description="Clear chat history for this project?" onConfirm={onConfirm} onCancel={onCancel} />);
    expect(screen.getByRole('button', { name: 'OK' })).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(onCancel).toHaveBeenCalled();
    expect(onConfirm).not.toHaveBeenCalled();
  });
});
