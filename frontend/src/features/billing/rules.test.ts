import { describe, expect, it } from 'vitest';
import {
  byPrice,
  clampSeats,
  invoiceAmount,
  invoiceDate,
  isFollowableServiceUrl,
  paymentFailedText,
  planAction,
  planDisplayName,
  priceWithPeriod,
  readNotice,
  seatTotal,
  subscriptionLine,
} from './rules';

describe('plan cards', () => {
  it.each([
    [1000, 2900, 'Downgrade'],
    [9900, 2900, 'Upgrade'],
    [2900, 2900, 'Switch'],
    [undefined, 0, 'Switch'],
    [1000, 0, 'Upgrade'],
  ])('a plan at %j against a current %j reads %s', (price, current, word) => {
    expect(planAction(price, current)).toBe(word);
  });

  it.each([
    ['Vostrel Team', 'Team'],
    ['vostrel   Pro', 'Pro'],
    ['Vostrelx', 'Vostrelx'],
    ['Team Vostrel', 'Team Vostrel'],
  ])('%j shows as %j', (name, shown) => {
    expect(planDisplayName(name)).toBe(shown);
  });

  it('orders by price, a missing amount counting as 0', () => {
    expect(byPrice([{ id: 'b', priceAmount: 10 }, { id: 'a' }, { id: 'c', priceAmount: 5 }]).map((p) => p.id)).toEqual(['a', 'c', 'b']);
  });
});

describe('the seat field', () => {
  it.each([
    ['3', 3],
    ['0', 1],
    ['-4', 1],
    ['', 1],
    ['abc', 1],
    ['2.7', 2],
    ['1000', 1000],
    ['1001', 1000],
    ['99999999', 1000],
  ])('typed %j stores %i', (typed, stored) => {
    expect(clampSeats(typed)).toBe(stored);
  });

  it.each([
    ['$0', 'forever', '$0 forever'],
    ['$29', '/seat/mo', '$29/seat/mo'],
    ['$10', '', '$10'],
  ])('%j with the period %j reads %j', (price, period, text) => {
    expect(priceWithPeriod(price, period)).toBe(text);
  });

  it('totals seats without decimals', () => {
    expect(seatTotal(2900, 3)).toBe('= $87/mo');
    expect(seatTotal(1999, 3)).toBe('= $60/mo');
  });
});

describe('invoices', () => {
  it.each([
    [2900, 'usd', '$29.00'],
    [8705, 'USD', '$87.05'],
    [1000, 'eur', 'EUR 10.00'],
    [5, 'gbp', 'GBP 0.05'],
  ])('%i %s reads %s', (amount, currency, text) => {
    expect(invoiceAmount(amount, currency)).toBe(text);
  });

  it('dates in the en-US form', () => {
    expect(invoiceDate(Date.parse('2026-03-05T12:00:00Z') / 1000)).toBe('Mar 5, 2026');
  });
});

describe('notices and the subscription line', () => {
  it.each([
    ['{"kind":"already-on-plan","plan":"team"}', { kind: 'already-on-plan', plan: 'team' }],
    ['{"kind":"switch-needed","currentPlan":"pro","requestedPlan":"team"}', { kind: 'switch-needed', currentPlan: 'pro', requestedPlan: 'team' }],
    ['not json', null],
    ['{"kind":"other"}', null],
    ['null', null],
    [null, null],
  ])('%j reads as %j', (raw, notice) => {
    expect(readNotice(raw)).toEqual(notice);
  });

  it('shows only the cancellation when both times are set, and no renewal after a failed payment', () => {
    const at = Date.parse('2027-01-10T12:00:00Z') / 1000;
    expect(subscriptionLine({ cancelAt: at, currentPeriodEnd: at }, false, 'en-US')).toEqual({
      text: 'Cancels on Jan 10, 2027. You keep this plan until then.',
      tone: 'warning',
    });
    expect(subscriptionLine({ currentPeriodEnd: at }, false, 'en-US')).toEqual({ text: 'Renews on Jan 10, 2027', tone: 'plain' });
    expect(subscriptionLine({ currentPeriodEnd: at }, true, 'en-US')).toBeNull();
    expect(subscriptionLine(null, false)).toBeNull();
  });

  it('words a failed payment by its state', () => {
    expect(paymentFailedText('past_due', 'Team')).toContain('you keep Team while it does');
    expect(paymentFailedText('unpaid', 'Team')).toContain('free plan’s limits');
  });
});

describe('service addresses the web page follows', () => {
  it.each([
    ['https://checkout.stripe.com/c/pay/cs_1', true],
    ['http://127.0.0.1:8787/checkout/1', true],
    ['http://localhost:8787/checkout/1', true],
    ['http://[::1]:8787/x', true],
    ['http://checkout.example.com/pay', false],
    ['javascript:alert(1)', false],
    ['data:text/html,hi', false],
    ['//evil.example/x', false],
    ['', false],
  ])('%j: %s', (url, ok) => {
    expect(isFollowableServiceUrl(url)).toBe(ok);
  });
});
