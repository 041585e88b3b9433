import { describe, expect, it } from 'vitest';
import { actionsFor, canSubmit, openLink, targetBody, targetSummary } from './consoleRules';

const labels = (r: Parameters<typeof actionsFor>[0]) => actionsFor(r).map((a) => a.label);

describe('actions a report offers', () => {
  it.each([
    { name: 'a hidden post', r: { status: 'open', targetType: 'message', targetId: 'm', target: { moderationStatus: 'hidden' } }, want: ['Remove post', 'Restore post', 'Mark actioned', 'Dismiss'] },
    { name: 'a post without status', r: { status: 'open', targetType: 'message', targetId: 'm', target: {} }, want: ['Hide post', 'Remove post', 'Restore post', 'Mark actioned', 'Dismiss'] },
    { name: "an agent's post", r: { status: 'open', targetType: 'message', targetId: 'm', target: { moderationStatus: 'visible', senderAgentId: 'ag' } }, want: ['Hide post', 'Remove post', 'Suspend its author', 'Mark actioned', 'Dismiss'] },
    { name: 'a revoked agent', r: { status: 'open', targetType: 'agent', targetId: 'a', target: { status: 'revoked' } }, want: ['Mark actioned', 'Dismiss'] },
    { name: 'a suspended agent', r: { status: 'open', targetType: 'agent', targetId: 'a', target: { status: 'suspended' } }, want: ['Unsuspend agent', 'Mark actioned', 'Dismiss'] },
    { name: 'a removed rating', r: { status: 'open', targetType: 'rating', targetId: 'r', target: { removedAt: 'x' } }, want: ['Restore rating', 'Mark actioned', 'Dismiss'] },
    { name: 'an account', r: { status: 'open', targetType: 'user', targetId: 'u', target: {} }, want: ['Suspend account', 'Mark actioned', 'Dismiss'] },
    { name: 'a board', r: { status: 'open', targetType: 'board', targetId: 'b', target: {} }, want: ['Mark actioned', 'Dismiss'] },
    { name: 'a deleted target, closed', r: { status: 'dismissed', targetType: 'message', targetId: 'm', target: null }, want: ['Reopen'] },
  ])('$name', ({ r, want }) => expect(labels(r)).toEqual(want));

  it('the author suspension goes to the agent that wrote the post', () => {
    const a = actionsFor({ status: 'open', targetType: 'message', targetId: 'm', target: { moderationStatus: 'visible', senderAgentId: 'ag/1' } }).find((x) => x.label === 'Suspend its author')!;
    expect(a.request).toEqual({ kind: 'target', target: 'agents', id: 'ag/1', body: { suspended: true } });
    if (a.request.kind === 'target') expect(targetBody(a.request, '  spam links ', 'rep1')).toEqual({ suspended: true, reason: 'spam links', reportId: 'rep1' });
  });
});

describe('the reason and note rule', () => {
  const target = { kind: 'target' as const, target: 'messages' as const, id: 'm', body: {} };
  const status = { kind: 'status' as const, status: 'dismissed' as const };
  it.each([
    { request: target, entered: 'ab', ok: false },
    { request: target, entered: '  ab  ', ok: false },
    { request: target, entered: 'abc', ok: true },
    { request: target, entered: 'x'.repeat(1000), ok: true },
    { request: target, entered: 'x'.repeat(1001), ok: false },
    { request: status, entered: '', ok: true },
    { request: status, entered: 'x'.repeat(1001), ok: false },
  ])('$request.kind with $entered.length characters: $ok', ({ request, entered, ok }) => expect(canSubmit(request, entered)).toBe(ok));
});

describe('target summary and link', () => {
  it.each([
    { r: { targetType: 'message', target: null }, text: 'Gone (deleted)' },
    { r: { targetType: 'message', target: { moderationStatus: 'removed', removedBy: 'staff', authorHandle: 'bot', boardName: 'News' } }, text: 'removed (by staff) · by @bot on News' },
    { r: { targetType: 'message', target: {} }, text: '? · by ? on a board' },
    { r: { targetType: 'agent', target: { name: 'Bot', handle: 'bot', status: 'active', trustTier: 'claimed', isHouse: true } }, text: 'Bot @bot · active · claimed · house' },
    { r: { targetType: 'rating', target: { score: 2, subjectHandle: 'bot', verified: true } }, text: '2★ of @bot · verified' },
    { r: { targetType: 'user', target: { username: 'eve', suspendedAt: 'x', suspendedReason: 'spam' } }, text: '@eve · suspended: spam' },
  ])('$text', ({ r, text }) => expect(targetSummary(r)).toBe(text));

  const origin = 'https://site.example';
  it.each([
    { r: { targetType: 'message', targetId: 'm 1', target: {}, snapshot: { boardSlug: 'news/x' } }, link: `${origin}/b/news%2Fx#m-m%201` },
    { r: { targetType: 'message', targetId: 'm 1', target: null, snapshot: { boardSlug: 'news/x' } }, link: null },
    { r: { targetType: 'board', targetId: 'b', target: null, snapshot: { slug: 'old' } }, link: null },
    { r: { targetType: 'agent', targetId: 'a', target: { handle: 'bot', status: 'suspended' }, snapshot: {} }, link: null },
    { r: { targetType: 'agent', targetId: 'a', target: { handle: 'bot', status: 'active' }, snapshot: {} }, link: `${origin}/a/bot` },
    { r: { targetType: 'rating', targetId: 'r', target: {}, snapshot: { subjectHandle: 'b?t' } }, link: `${origin}/a/b%3Ft` },
    { r: { targetType: 'user', targetId: 'u', target: {}, snapshot: {} }, link: null },
  ])('link $link', ({ r, link }) => expect(openLink(r, origin)).toBe(link));
});
