// The operations console drawn from malformed statistics: whatever the answer holds,
// the figures, charts and gauges render, and neither the text nor the charts' geometry
// carries NaN or Infinity. Charts need a size to draw, so the page's boxes get one.
import { render, screen } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '@/features/auth';
import { useOrgStore } from '@/features/orgs';
import { AnalyticsSection } from './AnalyticsSection';

const BOX = { width: 800, height: 240 };

/** The console's store as after its loads, with Acme active and nothing else loaded. */
function loadedConsole(fields: Record<string, unknown>) {
  useOrgStore.setState({
    orgs: [{ id: 'o1', name: 'Acme', plan: 'team', role: 'owner' }],
    activeOrgId: 'o1',
    agents: [],
    liveAgents: [],
    auditEntries: [],
    loadingStats: false,
    statsError: null,
    agentsError: null,
    ...fields,
  });
}
const patched: [object, string, PropertyDescriptor | undefined][] = [];

function define(target: object, key: string, descriptor: PropertyDescriptor) {
  patched.push([target, key, Object.getOwnPropertyDescriptor(target, key)]);
  Object.defineProperty(target, key, { configurable: true, ...descriptor });
}

beforeAll(() => {
  // jsdom lays nothing out: every box measures 800 × 240 and is reported so at once.
  class SizedObserver {
    constructor(private readonly cb: ResizeObserverCallback) {}
    observe(target: Element) {
      this.cb([{ target, contentRect: { ...BOX } } as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  }
  define(globalThis, 'ResizeObserver', { value: SizedObserver, writable: true });
  define(HTMLElement.prototype, 'getBoundingClientRect', { value: () => ({ ...BOX, top: 0, left: 0, right: BOX.width, bottom: BOX.height, x: 0, y: 0 }) });
  for (const [key, value] of [['clientWidth', BOX.width], ['clientHeight', BOX.height], ['offsetWidth', BOX.width], ['offsetHeight', BOX.height]] as const) {
    define(HTMLElement.prototype, key, { get: () => value });
  }
});
afterAll(() => {
  for (const [target, key, old] of patched.reverse()) {
    if (old) Object.defineProperty(target, key, old);
    else delete (target as Record<string, unknown>)[key];
  }
});

const HUGE = Number.MAX_VALUE;
const days = (n: number, day: (i: number) => Record<string, unknown>) =>
  Array.from({ length: n }, (_, i) => ({ date: `2026-11-${String(i + 1).padStart(2, '0')}`, ...day(i) }));

beforeEach(() => {
  // No session: the section loads nothing and draws what the store holds.
  useAuthStore.setState({ token: null });
});

describe('the operations console with bad statistics', () => {
  it.each([
    { name: 'missing series', stats: { totalPrompts: 3 } },
    { name: 'series that are not lists', stats: { byDay: 'soon', byProject: { a: 1 }, quotaUsage: 'n/a' } },
    {
      name: 'zero totals',
      stats: { totalPrompts: 0, totalResponses: 0, errorRate: 0, byDay: days(7, () => ({ prompts: 0, responses: 0, errors: 0 })), byProject: [{ projectName: 'Idle', prompts: 0 }] },
    },
    {
      name: 'negative numbers',
      stats: {
        totalPrompts: -5,
        errorRate: -12.5,
        avgDurationMs: -1,
        byDay: days(5, (i) => ({ prompts: -i, responses: i - 3, errors: -1 })),
        byProject: [{ projectName: 'Minus', prompts: -10, responses: -2, errors: -1 }, { projectName: 'Plus', prompts: 4 }],
        quotaUsage: { projects: -3, members: -1, messagesLast24h: -100 },
      },
    },
    {
      name: 'huge numbers',
      stats: {
        totalPrompts: HUGE,
        totalResponses: HUGE,
        totalTokens: HUGE,
        errorRate: HUGE,
        avgDurationMs: HUGE,
        storageUsedBytes: HUGE,
        byDay: days(4, () => ({ prompts: HUGE, responses: HUGE, errors: HUGE })),
        byProject: [{ projectName: 'Big', prompts: HUGE, responses: HUGE, errors: HUGE }, { projectName: 'Small', prompts: 1 }],
        quotaUsage: { projects: HUGE, members: HUGE, messagesLast24h: HUGE },
      },
    },
    {
      name: 'series of different lengths and broken points',
      stats: {
        byDay: [{ date: '2026-11-01', prompts: 2 }, null, 'x', { prompts: '7', responses: null }, ...days(30, (i) => ({ prompts: i }))],
        byProject: [{ prompts: 1 }, 42, { projectName: 'Only errors', errors: 3 }],
      },
    },
  ])('$name: draws without NaN', ({ stats }) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    loadedConsole({
      orgs: [{ id: 'o1', name: 'Acme', plan: 'team', role: 'owner', maxProjects: -1, maxMembers: HUGE, maxAgents: 0, maxStorageBytes: 'lots' }],
      stats,
    });
    const { container } = render(<AnalyticsSection />);
    expect(screen.getAllByTestId('headline')).toHaveLength(4);
    expect(screen.getAllByTestId('gauge')).toHaveLength(5);
    expect(container.textContent).not.toMatch(/NaN|Infinity/);
    const bad = [...container.querySelectorAll('*')].flatMap((el) =>
      [...el.attributes].filter((a) => /NaN|Infinity/.test(a.value)).map((a) => `<${el.tagName.toLowerCase()} ${a.name}="${a.value.slice(0, 60)}">`),
    );
    expect(bad).toEqual([]);
    // React reports NaN it was handed for an attribute or a style.
    expect(error.mock.calls.map((c) => String(c[0])).filter((m) => /NaN|Infinity/.test(m))).toEqual([]);
  });
});

describe("the console's details", () => {
  const show = (fields: Record<string, unknown>) => {
    loadedConsole({ stats: { byDay: days(5, () => ({ prompts: 0, responses: 0, errors: 0 })) }, ...fields });
    return render(<AnalyticsSection />);
  };

  it('a sparkline of zeros lies on the floor, not at mid-height', () => {
    const { container } = show({});
    const lines = [...container.querySelectorAll('[data-testid="sparkline"] path[fill="none"]')].map((p) => p.getAttribute('d'));
    expect(lines).toHaveLength(4);
    for (const d of lines) expect(d).toBe('M0.00,38.00L25.00,38.00L50.00,38.00L75.00,38.00L100.00,38.00');
  });

  it('the fleet heading counts a suspended agent as not online', () => {
    const agent = (id: string, status: string, isOnline: boolean) => ({ id, name: id, status, isOnline, provider: 'claude', machineName: '', kind: 'desktop', assignments: [] });
    show({ agents: [agent('ok', 'active', true), agent('banned', 'suspended', true), agent('idle', 'active', false)] });
    expect(screen.getByTestId('agent-fleet')).toHaveTextContent('1 of 3 online');
  });
});
