import { describe, expect, it } from 'vitest';
import { gaugeOf, grouped, GAUGE_GREEN, GAUGE_ORANGE, GAUGE_RED, liveProjectsOf, readStats, trendOf, trendText, trendIsGood, auditActionText, auditIcon, auditSubject, fleetProjectsLine } from './rules';

describe('trend of a series', () => {
  it.each([
    { series: [], text: '' },
    { series: [5], text: '' },
    { series: [0, 0, 0, 0], text: '' },
    { series: [0, 0, 0, 3, 4, 5, 6], text: '▲ 100%' },
    { series: [10, 10, 5, 5], text: '▼ 50%' },
    { series: [2, 3], text: '▲ 50%' },
    { series: [4, 4], text: '' },
    { series: [1, 2, 3], text: '▲ 400%' },
    { series: [Number.MIN_VALUE, Number.MAX_VALUE], text: '' },
  ])('$series reads "$text"', ({ series, text }) => {
    expect(trendText(trendOf(series))).toBe(text);
  });

  it('an error rate going down is good news, prompts going down are not', () => {
    const down = trendOf([10, 5]);
    expect(trendIsGood(down, true)).toBe(true);
    expect(trendIsGood(down, false)).toBe(false);
  });
});

describe('quota gauges', () => {
  it.each([
    { current: 3, limit: 10000, unit: undefined, fill: 0, limitText: '∞', unlimited: true },
    { current: 24, limit: 25, unit: undefined, fill: 96, limitText: '25', color: GAUGE_RED },
    { current: 8, limit: 10, unit: undefined, fill: 80, limitText: '10', color: GAUGE_ORANGE },
    { current: 7, limit: 10, unit: undefined, fill: 70, limitText: '10', color: GAUGE_GREEN },
    { current: 40, limit: 10, unit: undefined, fill: 100, limitText: '10', color: GAUGE_RED },
    { current: 5, limit: 0, unit: undefined, fill: 0, limitText: '0', color: GAUGE_GREEN },
    { current: -5, limit: 10, unit: undefined, fill: 0, limitText: '10' },
    { current: 1_048_576 * 3, limit: 1_048_576 * 20_000, unit: 'MB' as const, fill: 0.015, limitText: '20,000 MB', unlimited: false },
  ])('$current of $limit $unit', ({ current, limit, unit, fill, limitText, color, unlimited }) => {
    const g = gaugeOf(current, limit, unit);
    expect(g.fill).toBeCloseTo(fill, 3);
    expect(g.limit).toBe(limitText);
    if (color) expect(g.color).toBe(color);
    if (unlimited !== undefined) expect(g.unlimited).toBe(unlimited);
  });

  it('bad numbers never give NaN', () => {
    const g = gaugeOf(Number.NaN, Number.POSITIVE_INFINITY);
    expect([g.fill, g.current, g.limit].join(' ')).not.toMatch(/NaN|Infinity/);
  });
});

describe('counts beyond the safe-integer range', () => {
  it.each([
    [1234567, '1,234,567'],
    [Number.MAX_SAFE_INTEGER - 1, '9,007,199,254,740,990'],
    // Cut to the bound: marked, so no one reads it as the real count.
    [Number.MAX_SAFE_INTEGER, '9,007,199,254,740,991+'],
    [Number.MAX_VALUE, '9,007,199,254,740,991+'],
  ])('%d reads %j', (v, text) => expect(grouped(v)).toBe(text));

  it('a quota gauge marks a capped count the same way', () => {
    expect(gaugeOf(Number.MAX_VALUE, 25).current).toBe('9,007,199,254,740,991+');
  });
});

describe('where an agent is live', () => {
  const agent = { id: 'a1', name: 'Coder' };
  const entry = (data: object, projectName: unknown = 'Alpha') => ({ data: { isAgent: true, ...data }, projectName });
  it.each([
    { name: 'by id', live: [entry({ agentId: 'a1' })], projects: ['Alpha'] },
    { name: 'another id', live: [entry({ agentId: 'a2', agentName: 'Coder' })], projects: [] },
    { name: 'listed by id', live: [entry({ agentId: 'x', agents: [{ agentId: 'a1' }] })], projects: ['Alpha'] },
    { name: 'listed by name, any case', live: [entry({ agents: [{ agentName: 'other' }, { agentName: 'cODER' }] })], projects: ['Alpha'] },
    { name: 'listed with another id and the same name', live: [entry({ agents: [{ agentId: 'a9', agentName: 'Coder' }] })], projects: [] },
    { name: 'bare name', live: [entry({ agentName: 'coder' })], projects: ['Alpha'] },
    { name: 'not an agent', live: [{ data: { isAgent: false, agentId: 'a1' }, projectName: 'Alpha' }], projects: [] },
    { name: 'no project', live: [entry({ agentId: 'a1' }, null)], projects: [] },
    { name: 'each project once', live: [entry({ agentId: 'a1' }), entry({ agentName: 'Coder' }), entry({ agentId: 'a1' }, 'Beta')], projects: ['Alpha', 'Beta'] },
    { name: 'junk entries', live: [null, 3, { data: 'x' }], projects: [] },
  ])('$name', ({ live, projects }) => {
    expect(liveProjectsOf(agent, live)).toEqual(projects);
  });

  it.each([
    { live: ['A', 'B'], n: 3, text: 'Live in A, B' },
    { live: [], n: 1, text: '1 project assigned' },
    { live: [], n: 2, text: '2 projects assigned' },
    { live: [], n: 0, text: 'No projects' },
  ])('projects line: $text', ({ live, n, text }) => expect(fleetProjectsLine(live, n)).toBe(text));
});

describe('reading stats', () => {
  it('missing series, wrong types and non-finite numbers read as empty and 0', () => {
    const s = readStats({ totalPrompts: 'x', errorRate: Number.NaN, byDay: 'nope', byProject: [null, { prompts: -1 }], quotaUsage: 7 })!;
    expect(s.totalPrompts).toBe(0);
    expect(s.errorRate).toBe(0);
    expect(s.byDay).toEqual([]);
    expect(s.byProject).toEqual([{ projectId: '', projectName: '', prompts: -1, responses: 0, errors: 0 }]);
    expect(s.quotaUsage).toEqual({ projects: 0, members: 0, messagesLast24h: 0 });
    expect(readStats(null)).toBeNull();
    expect(readStats({ data: { totalPrompts: 4 } })!.totalPrompts).toBe(4);
  });
});

describe('audit feed', () => {
  it.each([
    { action: 'webhook.create', text: 'Webhook create', icon: '🔗' },
    { action: 'api_key.create', text: 'Api_key create', icon: '🔑' },
    { action: 'project.rename', text: 'Project rename', icon: '●' },
  ])('$action', ({ action, text, icon }) => {
    expect(auditActionText(action)).toBe(text);
    expect(auditIcon(action)).toBe(icon);
  });
  it.each([
    { entry: { details: { name: 'n', title: 't' } }, subject: 'n' },
    { entry: { details: { title: 't', projectName: 'p' } }, subject: 't' },
    { entry: { details: { projectName: 'p' }, resourceType: 'r' }, subject: 'p' },
    { entry: { resourceType: 'task' }, subject: 'task' },
    { entry: {}, subject: '' },
  ])('subject $subject', ({ entry, subject }) => expect(auditSubject(entry)).toBe(subject));
});
