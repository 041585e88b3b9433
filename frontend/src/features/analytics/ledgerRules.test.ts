import { describe, expect, it } from 'vitest';
import { changeVsLastMonth, currentMonth, isMonth, keysToSave, money, readClientDetail, readClientSummary, reportFileName } from './ledgerRules';

describe('the ledger month', () => {
  it.each([
    { now: '2026-12-16T14:00:00Z', month: '2026-12' },
    { now: '2026-01-31T23:59:59Z', month: '2026-01' },
    // Just after midnight UTC on the 1st: a local clock west of UTC still reads the previous month.
    { now: '2026-03-01T00:05:00Z', month: '2026-03' },
    { now: '2026-02-28T23:30:00-05:00', month: '2026-03' },
  ])('at $now is $month', ({ now, month }) => {
    expect(currentMonth(new Date(now))).toBe(month);
  });
});

describe('a month typed into the field', () => {
  it.each([
    { text: '2026-03', month: true },
    { text: '2026-12', month: true },
    { text: '2026-13', month: false },
    { text: '2026-00', month: false },
    { text: '2026-3', month: false },
    { text: '2026-03-01', month: false },
    { text: '', month: false },
  ])('"$text"', ({ text, month }) => {
    expect(isMonth(text)).toBe(month);
  });
});

describe('money', () => {
  it.each([
    { cents: 1234, text: '$12.34' },
    { cents: 0, text: '$0.00' },
    { cents: 5, text: '$0.05' },
    { cents: 123456789, text: '$1234567.89' },
    { cents: Number.NaN, text: '$0.00' },
    { cents: undefined as unknown as number, text: '$0.00' },
  ])('$cents cents read "$text"', ({ cents, text }) => {
    expect(money(cents)).toBe(text);
  });
});

describe('the change against last month', () => {
  it.each([
    { mtd: 800, previous: 0, change: null },
    { mtd: 800, previous: Number.NaN, change: null },
    { mtd: 500, previous: 1000, change: { text: '-50% vs last mo', tone: 'fall' } },
    { mtd: 500, previous: 500, change: { text: '+0% vs last mo', tone: 'equal' } },
    { mtd: 1500, previous: 1000, change: { text: '+50% vs last mo', tone: 'rise' } },
    { mtd: 0, previous: 300, change: { text: '-100% vs last mo', tone: 'fall' } },
    { mtd: 1001, previous: 3, change: { text: '+33267% vs last mo', tone: 'rise' } },
  ])('$mtd after $previous', ({ mtd, previous, change }) => {
    expect(changeVsLastMonth(mtd, previous)).toEqual(change);
  });
});

describe('the name an export is saved under', () => {
  it.each([
    { header: 'attachment; filename="tarrowby-acme-2026-03.pdf"', format: 'pdf' as const, name: 'tarrowby-acme-2026-03.pdf' },
    { header: 'attachment; FILENAME="Report March.csv"', format: 'csv' as const, name: 'Report March.csv' },
    { header: null, format: 'csv' as const, name: 'report-2026-03.csv' },
    { header: 'attachment', format: 'pdf' as const, name: 'report-2026-03.pdf' },
    { header: 'attachment; filename=""', format: 'csv' as const, name: 'report-2026-03.csv' },
    // Only the quoted form is read; a bare token falls back to the month's name.
    { header: 'attachment; filename=plain.csv', format: 'csv' as const, name: 'report-2026-03.csv' },
  ])('$header', ({ header, format, name }) => {
    expect(reportFileName(header, '2026-03', format)).toBe(name);
  });
});

describe('reading the reports', () => {
  it('reads a summary of any shape into finite numbers and lists', () => {
    expect(readClientSummary(null)).toEqual({ clients: [], totalCostCents: 0 });
    expect(readClientSummary({ clients: 'x', totalCostCents: 'lots' })).toEqual({ clients: [], totalCostCents: 0 });
    const s = readClientSummary({
      clients: [{ projectId: 'p1', projectName: 'Acme', providers: ['claude', 3, '', 'codex'], mtdCostCents: 'x', previousMonthCostCents: 1e400 }, 'junk'],
      totalCostCents: 42,
    });
    expect(s.clients).toEqual([
      { projectId: 'p1', projectName: 'Acme', providers: ['claude', 'codex'], taskCount: 0, messageCount: 0, mtdCostCents: 0, previousMonthCostCents: 0 },
    ]);
    expect(s.totalCostCents).toBe(42);
  });

  it('keeps the detail lists in the order received', () => {
    const d = readClientDetail({
      totalCostCents: 90,
      daily: [{ date: '2026-03-02', costCents: 50, callCount: 2 }, { date: '2026-03-01', costCents: 40 }],
      agents: [{ agentName: 'zed', provider: 'claude', costCents: 10 }, { agentName: 'amy', inputTokens: -1 }],
    });
    expect(d.daily.map((x) => x.date)).toEqual(['2026-03-02', '2026-03-01']);
    expect(d.daily[1]!.callCount).toBe(0);
    expect(d.agents.map((a) => a.agentName)).toEqual(['zed', 'amy']);
    expect(readClientDetail(undefined)).toEqual({ totalCostCents: 0, totalInputTokens: 0, totalOutputTokens: 0, taskCount: 0, daily: [], agents: [] });
  });
});

describe('the keys a save sends', () => {
  it.each([
    { fields: {}, keys: null },
    { fields: { anthropic: '   ', openai: '' }, keys: null },
    { fields: { anthropic: '  sk-ant-1  ', google: '' }, keys: { anthropic: 'sk-ant-1' } },
    { fields: { custom: 'c', openai: 'o' }, keys: { openai: 'o', custom: 'c' } },
  ])('$fields', ({ fields, keys }) => {
    expect(keysToSave(fields)).toEqual(keys);
  });
});
