import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CACHE_PREFIX, PortalError, cacheSession, portalMessagesOf, readCachedSession, readPortalTask, type KeyValue, type PortalSession } from './portalApi';
import { PortalController, type PortalState, type VisibilitySource } from './portalController';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const LINK = 'link-abc';

function memoryStore(entries: Record<string, string> = {}): KeyValue & { map: Map<string, string> } {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    removeItem: (k) => void map.delete(k),
  };
}

const session = (portalToken: string, msLeft = 3_600_000): PortalSession => ({
  portalToken,
  expiresAt: new Date(NOW + msLeft).toISOString(),
  project: { name: 'Site', description: null },
});

describe('the cached portal session', () => {
  it.each([
    { name: 'two minutes left: reused', raw: JSON.stringify(session('t', 120_000)), reused: true },
    { name: 'thirty seconds left: dropped', raw: JSON.stringify(session('t', 30_000)), reused: false },
    { name: 'exactly sixty seconds left: dropped', raw: JSON.stringify(session('t', 60_000)), reused: false },
    { name: 'already expired: dropped', raw: JSON.stringify(session('t', -1)), reused: false },
    { name: 'corrupt JSON: dropped', raw: '{"portalToken":', reused: false },
    { name: 'no portal token: dropped', raw: JSON.stringify({ expiresAt: session('t').expiresAt }), reused: false },
    { name: 'unreadable expiry: dropped', raw: JSON.stringify({ ...session('t'), expiresAt: 'soon' }), reused: false },
  ])('$name', ({ raw, reused }) => {
    const store = memoryStore({ [CACHE_PREFIX + LINK]: raw });
    const got = readCachedSession(store, LINK, NOW);
    expect(got?.portalToken ?? null).toBe(reused ? 't' : null);
    expect(store.map.has(CACHE_PREFIX + LINK)).toBe(reused);
  });

  it('is kept per link and survives a storage that refuses writes', () => {
    const store = memoryStore();
    cacheSession(store, LINK, session('a'));
    expect(readCachedSession(store, 'other-link', NOW)).toBeNull();
    const broken: KeyValue = { getItem: () => null, setItem: () => { throw new Error('quota'); }, removeItem: () => { throw new Error('x'); } };
    expect(() => cacheSession(broken, LINK, session('a'))).not.toThrow();
  });
});

/** A fake service: which portal tokens it accepts, what each exchange hands out, and a log. */
function harness(
  opts: { cached?: PortalSession; exchanges?: (PortalSession | Error)[]; accepted?: string[]; messages?: () => Promise<never> } = {},
) {
  const store = memoryStore(opts.cached ? { [CACHE_PREFIX + LINK]: JSON.stringify(opts.cached) } : {});
  const accepted = new Set(opts.accepted ?? []);
  const exchanges = [...(opts.exchanges ?? [])];
  const calls: string[] = [];
  const listeners = new Set<() => void>();
  const visibility: VisibilitySource & { hidden: boolean } = {
    hidden: false,
    addEventListener: (_t, fn) => void listeners.add(fn),
    removeEventListener: (_t, fn) => void listeners.delete(fn),
  };
  const read = (what: string, data: unknown[]) => async (_base: string, token: string) => {
    calls.push(`${what}:${token}`);
    await Promise.resolve();
    if (!accepted.has(token)) throw new PortalError(401, '{"error":"expired"}');
    return data as never;
  };
  let state: PortalState | null = null;
  const controller = new PortalController(
    LINK,
    {
      baseUrl: 'http://127.0.0.1:1',
      store,
      visibility,
      now: () => NOW,
      exchange: async () => {
        calls.push('exchange');
        await Promise.resolve();
        const next = exchanges.shift() ?? new PortalError(404, 'gone');
        if (next instanceof Error) throw next;
        return next;
      },
      fetchMessages: opts.messages ?? read('messages', [{ id: 'm1', createdAt: new Date(NOW).toISOString(), text: 'hi' }]),
      fetchTasks: read('tasks', []),
    },
    (s) => (state = s),
  );
  const setHidden = (hidden: boolean) => {
    visibility.hidden = hidden;
    for (const fn of [...listeners]) fn();
  };
  return { controller, store, calls, accepted, setHidden, listeners, state: () => state! };
}

describe('opening and polling the portal', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: 'a fresh cached session makes no exchange', cached: session('c1', 120_000), exchanges: [], status: 'ready', exchanged: 0 },
    { name: 'a cached session about to expire is exchanged again', cached: session('c1', 30_000), exchanges: [session('n1')], status: 'ready', exchanged: 1 },
    { name: 'a refused link is invalid', cached: undefined, exchanges: [new PortalError(404, 'nope')], status: 'invalid', exchanged: 1 },
    { name: 'no answer is a network error', cached: undefined, exchanges: [new TypeError('offline')], status: 'network-error', exchanged: 1 },
  ])('$name', async ({ cached, exchanges, status, exchanged }) => {
    const h = harness({ cached, exchanges, accepted: ['c1', 'n1'] });
    await h.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().status).toBe(status);
    expect(h.calls.filter((c) => c === 'exchange')).toHaveLength(exchanged);
    h.controller.stop();
  });

  it('polls messages every 5 s while visible, nothing while hidden, and everything on return', async () => {
    const h = harness({ exchanges: [session('n1')], accepted: ['n1'] });
    await h.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual(['exchange', 'messages:n1', 'tasks:n1']);
    expect(h.state().messagesLoaded).toBe(true);
    h.calls.length = 0;
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.calls).toEqual(['messages:n1']);
    h.calls.length = 0;
    h.setHidden(true);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.calls).toEqual([]);
    h.setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual(['messages:n1', 'tasks:n1']);
    h.controller.stop();
    expect(h.listeners.size).toBe(0);
    h.calls.length = 0;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.calls).toEqual([]);
  });

  it('renews once when messages and tasks are both refused, and polling carries on', async () => {
    const h = harness({ cached: session('old', 120_000), exchanges: [session('new')], accepted: ['new'] });
    await h.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    // Both parallel reads got a 401; the second met the renewal under way and waited for it.
    expect(h.calls).toEqual(['messages:old', 'tasks:old', 'exchange', 'messages:new', 'tasks:new']);
    expect(h.state().status).toBe('ready');
    expect(h.state().session?.portalToken).toBe('new');
    expect(JSON.parse(h.store.map.get(CACHE_PREFIX + LINK)!).portalToken).toBe('new');
    h.calls.length = 0;
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.calls).toEqual(['messages:new']);
    h.controller.stop();
  });

  it.each([
    { name: 'the link was revoked: the renewal is refused', exchanges: [new PortalError(404, 'revoked')], accepted: [] },
    { name: 'the renewed session is refused too', exchanges: [session('new'), session('newer')], accepted: [] },
  ])('shows the invalid view without a retry loop when $name', async ({ exchanges, accepted }) => {
    const h = harness({ cached: session('old', 120_000), exchanges, accepted });
    await h.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().status).toBe('invalid');
    expect(h.store.map.has(CACHE_PREFIX + LINK)).toBe(false);
    const seen = h.calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.calls).toHaveLength(seen);
    expect(h.calls.filter((c) => c === 'exchange').length).toBeLessThanOrEqual(1);
  });

  it('ignores other failures and tries again on the next tick', async () => {
    let fail = true;
    const h = harness({
      cached: session('c1', 120_000),
      accepted: ['c1'],
      // The first read fails with a 500, the next succeeds.
      messages: async () => {
        if (fail) {
          fail = false;
          throw new PortalError(500, 'boom');
        }
        return [] as never;
      },
    });
    await h.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().status).toBe('ready');
    expect(h.state().messagesLoaded).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.state().messagesLoaded).toBe(true);
    expect(h.calls).not.toContain('exchange');
    h.controller.stop();
  });
});

describe('reading the answers', () => {
  it('drops entries that are not objects, reads every field as text, and sorts by the parsed time', () => {
    const got = portalMessagesOf([
      null,
      'text',
      [],
      { id: 'late', senderName: 'Ann', text: 'two', createdAt: '2026-12-16T12:30:00+01:00' },
      { id: 7, senderName: { first: 'Bob' }, senderType: 'agent', text: ['x'], createdAt: '2026-12-16T11:00:00Z', metadata: { attachments: [null, { filename: 3 }, { filename: '' }, 'a.txt', { filename: 'plan.pdf' }] } },
      { id: 'undated', senderName: 42, text: 'zero', createdAt: null, metadata: 'none' },
    ]);
    expect(got).toEqual([
      { id: 'undated', senderName: '42', senderType: '', type: '', text: 'zero', createdAt: '', attachmentNames: [] },
      { id: '7', senderName: '', senderType: 'agent', type: '', text: '', createdAt: '2026-12-16T11:00:00Z', attachmentNames: ['3', 'plan.pdf'] },
      { id: 'late', senderName: 'Ann', senderType: '', type: '', text: 'two', createdAt: '2026-12-16T12:30:00+01:00', attachmentNames: [] },
    ]);
    expect(portalMessagesOf({ not: 'a list' })).toEqual([]);
  });

  it('reads a task with fields that are not text', () => {
    expect(readPortalTask({ id: 't1', title: { html: '<b>x</b>' }, status: 5, assignedAgentName: null })).toEqual({ id: 't1', title: '', status: '5', assignedAgentName: '', createdAt: '' });
    expect(readPortalTask(null)).toBeNull();
  });
});

describe('PortalError', () => {
  it('names the status and the first 200 characters of the body', () => {
    const e = new PortalError(401, 'x'.repeat(300));
    expect(e.name).toBe('PortalError');
    expect(e.status).toBe(401);
    expect(e.message).toBe(`Portal request failed (401): ${'x'.repeat(200)}`);
  });
});
