// The staff moderation console against the real fake service: who sees it, the queue's
// filters and paging, the cards' drawing, and the reason / note rule of its dialog.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startService, type InProcessService } from '@/test/fakeService';
import { signInAt } from '@/test/session';
import { useSettingsStore } from '@/features/settings';
import { ModerationSection } from './ModerationSection';
import { useStaffStore } from './staffStore';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

let seeded: any;
const minutesAgo = (n: number) => new Date(Date.now() - n * 60_000).toISOString();

function seedQueue(extra: Record<string, unknown> = {}) {
  seeded = service.seed({
    users: [{ username: 'rita', isStaff: true, email: 'rita@example.com' }, { username: 'eve' }, { username: 'pat', email: 'pat@example.com' }],
    projects: [{ name: 'News', owner: 'eve' }],
    boards: [{ project: 'News', slug: 'news', visibility: 'public', postPolicy: 'open' }],
    agents: [{ owner: 'eve', name: 'spammer', projects: ['News'] }],
    messages: [{ project: 'News', from: 'eve', text: 'buy <b>cheap</b> pills', id: 'post-1' }],
    reports: [
      { targetType: 'message', target: 'post-1', reason: 'spam', details: 'links to a shop', reporter: 'pat', createdAt: minutesAgo(1) },
      { targetType: 'message', target: 'post-1', reason: 'malware', reporter: 'anonymous', reporterEmail: 'v@example.com', createdAt: minutesAgo(2) },
      { kind: 'appeal', targetType: 'agent', target: 'spammer', reason: 'other', details: 'we fixed it', reporter: 'eve', createdAt: minutesAgo(3) },
      { targetType: 'board', target: 'gone-board', reason: 'illegal', reporter: 'pat', createdAt: minutesAgo(4), snapshot: { slug: 'old', description: 'was here' } },
      { targetType: 'user', target: 'eve', reason: 'harassment', status: 'dismissed', resolvedBy: 'rita', resolutionNote: 'not abuse', createdAt: minutesAgo(5) },
    ],
    ...extra,
  });
}

function signInAs(index: number, staff: boolean) {
  const user = seeded.users[index];
  signInAt(service.url, user.token, user.id, user.username);
  useStaffStore.setState({ loadedFor: user.token, isStaff: staff });
}

const adminRequests = () => service.log.list({ path: '/api/admin/*' });
const queueQueries = () => service.log.list({ method: 'GET', path: '/api/admin/reports' }).map((e) => e.query);
const cards = () => screen.queryAllByTestId('report-card');
const card = (text: string | RegExp) => within(cards().find((c) => within(c).queryByText(text))!);

/** The bodies of the queue's answers, each added as the page starts reading it. */
function watchQueueAnswers(): Promise<string>[] {
  const bodies: Promise<string>[] = [];
  const realFetch = globalThis.fetch;
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
    const res = await realFetch(input, init);
    if (new URL(String(input)).pathname === '/api/admin/reports') {
      const text = res.text.bind(res);
      res.text = () => {
        const body = text();
        bodies.push(body);
        return body;
      };
    }
    return res;
  });
  return bodies;
}

beforeEach(() => {
  service.reset();
  seedQueue();
});

describe('ModerationSection', () => {
  it('shows a non-staff account only the staff notice and sends nothing', async () => {
    signInAs(1, false);
    render(<ModerationSection />);
    expect(screen.getByText('Moderation is for Vostrel staff only.')).toBeInTheDocument();
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(adminRequests()).toEqual([]);
    // And the service refuses the queue to a caller who is not staff.
    const res = await fetch(`${service.url}/api/admin/reports?status=all`, { headers: { Authorization: `Bearer ${seeded.users[1].token}` } });
    expect(res.status).toBe(403);
    expect(await res.json()).toMatchObject({ error: { message: 'Moderation is for Vostrel staff only.' } });
  });

  it('draws the open queue: target summaries, links, quotes as text, reporters and actions', async () => {
    signInAs(0, true);
    render(<ModerationSection />);
    await waitFor(() => expect(cards()).toHaveLength(4));
    expect(queueQueries()[0]).toEqual({ status: 'open' });

    const post = card('Reporter says: links to a shop');
    expect(post.getByText('· Spam or scam')).toBeInTheDocument();
    expect(post.getByText('2 open on this')).toBeInTheDocument();
    expect(post.getByText('visible · by eve on News')).toBeInTheDocument();
    expect(post.getByRole('link', { name: 'Open ↗' }).getAttribute('href')).toMatch(/\/b\/news#m-post-1$/);
    // The reported words are text: the markup shows as typed.
    expect(post.getByText('buy <b>cheap</b> pills')).toBeInTheDocument();
    expect(post.getByText('From @pat (user) · pat@example.com')).toBeInTheDocument();
    expect(post.getAllByRole('button').map((b) => b.textContent)).toEqual(['Hide post', 'Remove post', 'Mark actioned', 'Dismiss']);

    expect(card('From anonymous visitor · v@example.com').getByText('2 open on this')).toBeInTheDocument();

    const appeal = card('Appeal: we fixed it');
    expect(appeal.getByText('appeal')).toBeInTheDocument();
    expect(appeal.getByText('spammer · active · unclaimed')).toBeInTheDocument();
    expect(appeal.getAllByRole('button').map((b) => b.textContent)).toEqual(['Suspend agent', 'Mark actioned', 'Dismiss']);

    const gone = card('Gone (deleted)');
    expect(gone.getByText('was here')).toBeInTheDocument();
    expect(gone.queryByRole('link', { name: 'Open ↗' })).toBeNull();
    expect(gone.getAllByRole('button').map((b) => b.textContent)).toEqual(['Mark actioned', 'Dismiss']);
  });

  it('reloads on each filter, shows closed reports with who closed them, and pages with Load more', async () => {
    service.reset();
    seedQueue({
      reports: Array.from({ length: 23 }, (_, i) => ({ targetType: 'user', target: 'eve', reason: 'spam', details: `report ${i}`, createdAt: minutesAgo(i + 10) })),
    });
    signInAs(0, true);
    render(<ModerationSection />);
    await waitFor(() => expect(cards()).toHaveLength(20));
    fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    await waitFor(() => expect(cards()).toHaveLength(23));
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
    expect(cards().map((c) => within(c).getByText(/^Reporter says:/).textContent)).toEqual(Array.from({ length: 23 }, (_, i) => `Reporter says: report ${i}`));
    expect(queueQueries()[1]).toEqual({ status: 'open', cursor: expect.any(String) });

    fireEvent.change(screen.getByLabelText('Kind'), { target: { value: 'appeal' } });
    await waitFor(() => expect(screen.getByText('Nothing here.')).toBeInTheDocument());
    expect(queueQueries().at(-1)).toEqual({ status: 'open', kind: 'appeal' });

    fireEvent.change(screen.getByLabelText('Kind'), { target: { value: '' } });
    fireEvent.change(screen.getByLabelText('Status'), { target: { value: 'dismissed' } });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Refresh' })).toBeEnabled());
    expect(queueQueries().at(-1)).toEqual({ status: 'dismissed' });
    expect(screen.getByText('Nothing here.')).toBeInTheDocument();
    service.seed({
      reports: [{ targetType: 'user', target: 'eve', status: 'dismissed', resolvedBy: 'rita', resolutionNote: 'not abuse', reporter: 'pat' }],
    });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(queueQueries().at(-1)).toEqual({ status: 'dismissed' });
    const closed = card(/not abuse/);
    expect(closed.getByText(/^dismissed by @rita .*: not abuse$/)).toBeInTheDocument();
    expect(closed.getAllByRole('button').map((b) => b.textContent)).toEqual(['Suspend account', 'Reopen']);
  });

  it('offers "Load more" only with a cursor to load from', async () => {
    const report = { id: 'r1', kind: 'report', status: 'open', targetType: 'user', targetId: 'eve', reason: 'spam', target: { username: 'eve' }, snapshot: {}, reporter: { kind: 'anonymous' } };
    service.faults.add({ method: 'GET', path: '/api/admin/reports', status: 200, body: 'json', json: { data: [report], meta: { hasMore: true } } });
    signInAs(0, true);
    render(<ModerationSection />);
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeEnabled();
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
  });

  it('drops a slow answer for filters that have since changed', async () => {
    service.faults.add({ method: 'GET', path: '/api/admin/reports', delayMs: 400, times: 1 });
    const answers = watchQueueAnswers();
    signInAs(0, true);
    render(<ModerationSection />);
    fireEvent.change(screen.getByLabelText('Kind'), { target: { value: 'appeal' } });
    await waitFor(() => expect(cards()).toHaveLength(1));
    // The first page (every kind) arrives late and must not replace the appeals: once the
    // page has read it, and what it queued after that has run (a task boundary), the list
    // is what the page made of it.
    await waitFor(() => expect(answers).toHaveLength(2), { timeout: 10_000 });
    await Promise.all(answers);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    // Both were answered (the log lists them in the order of their answers).
    expect(queueQueries()).toEqual([{ status: 'open', kind: 'appeal' }, { status: 'open' }]);
    expect(cards()).toHaveLength(1);
    expect(screen.getByText('Appeal: we fixed it')).toBeInTheDocument();
  });

  it('fails the load with "Not signed in" without a session and keeps what it had', async () => {
    signInAs(0, true);
    render(<ModerationSection />);
    await waitFor(() => expect(cards()).toHaveLength(4));
    const before = queueQueries().length;
    act(() => useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: '' } })));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(screen.getByText('Not signed in')).toBeInTheDocument();
    expect(queueQueries()).toHaveLength(before);
    expect(cards()).toHaveLength(4);
    // Nothing could be sent, so the cards offer no actions.
    expect(within(cards()[0]!).queryAllByRole('button')).toEqual([]);
  });
});

describe('the confirmation dialog', () => {
  const openAction = async (cardText: string, label: string) => {
    signInAs(0, true);
    render(<ModerationSection />);
    await waitFor(() => expect(cards()).toHaveLength(4));
    fireEvent.click(card(cardText).getByRole('button', { name: label }));
    return within(screen.getByRole('dialog'));
  };
  const patches = () => service.log.list({ method: 'PATCH', path: '/api/admin/*' });

  it.each([
    { entered: 'ab', why: 'two characters' },
    { entered: '   ab   ', why: 'two characters once trimmed' },
    { entered: 'x'.repeat(1001), why: 'over 1000 characters' },
  ])('a target action with a reason of $why sends nothing', async ({ entered }) => {
    const dialog = await openAction('Reporter says: links to a shop', 'Hide post');
    const box = dialog.getByPlaceholderText('Why (e.g. spam links, breaks Terms §…)');
    expect(box).toHaveFocus();
    fireEvent.change(box, { target: { value: entered } });
    const send = dialog.getByRole('button', { name: 'Hide post' });
    expect(send).toBeDisabled();
    fireEvent.click(send);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(patches()).toEqual([]);
  });

  it('takes a post down with the trimmed reason, closes every open report on it and reloads', async () => {
    const dialog = await openAction('Reporter says: links to a shop', 'Remove post');
    expect(screen.getByRole('dialog')).toHaveTextContent(
      'report about a message (Spam or scam). The reason is the statement of reasons: it is audit-logged and visible to the affected organization.',
    );
    fireEvent.change(dialog.getByRole('textbox'), { target: { value: '  spam links  ' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Remove post' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const reportId = seeded.reports[0].id;
    expect(patches().map((e) => [e.path, e.body])).toEqual([['/api/admin/messages/post-1', { moderationStatus: 'removed', reason: 'spam links', reportId }]]);
    // Both reports on the post are closed, so the open queue loses both cards.
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.change(screen.getByLabelText('Status'), { target: { value: 'actioned' } });
    await waitFor(() => expect(card('Reporter says: links to a shop').getByText('removed (by staff) · by eve on News')).toBeInTheDocument());
    expect(cards()).toHaveLength(2);
    expect(card('Reporter says: links to a shop').getByText(/^actioned by @rita .*: spam links$/)).toBeInTheDocument();
  });

  it('"Dismiss" with no note sends a null note; a failure stays in the dialog', async () => {
    service.faults.add({ method: 'PATCH', path: '/api/admin/reports/:id', status: 500, message: 'Queue is read-only', times: 1 });
    const dialog = await openAction('Appeal: we fixed it', 'Dismiss');
    expect(screen.getByRole('dialog')).toHaveTextContent('appeal about a agent (Something else). Optional note for the record.');
    expect(dialog.getByPlaceholderText('Note (optional)')).toHaveFocus();
    fireEvent.click(dialog.getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(dialog.getByText('Queue is read-only')).toBeInTheDocument());
    expect(dialog.getByRole('button', { name: 'Dismiss' })).toBeEnabled();
    fireEvent.click(dialog.getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(patches().map((e) => e.body)).toEqual([
      { status: 'dismissed', resolutionNote: null },
      { status: 'dismissed', resolutionNote: null },
    ]);
    await waitFor(() => expect(cards()).toHaveLength(3));
  });
});
