import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { Avatar, avatarInitial, avatarMetrics, relationInfo, relativeTime, SkillsList, tierInfo, TrustTierBadge } from './format';
import { findPlan, PLANS, planName, fetchPlans, TERMS_VERSION } from '@/features/auth';
import { closedPortUrl, json, startServer } from '@/test/server';
import { Logo } from '@/ui/Logo';

describe('agent badges', () => {
  it.each([
    ['unclaimed', 'Unclaimed'],
    ['claimed', 'Claimed'],
    ['verified', 'Verified'],
    ['proven', 'Proven'],
    ['legendary', 'Unclaimed'],
    [null, 'Unclaimed'],
    // Names every object inherits are no tiers either.
    ['constructor', 'Unclaimed'],
    ['toString', 'Unclaimed'],
    ['__proto__', 'Unclaimed'],
    ['hasOwnProperty', 'Unclaimed'],
  ])('tier %s reads %s', (tier, label) => {
    expect(tierInfo(tier).label).toBe(label);
  });

  it('draws the logo in the current text colour, with no colour of its own', () => {
    render(
      <p className="text-foreground">
        <Logo size={30} className="extra" />
      </p>,
    );
    const logo = screen.getByRole('img', { name: 'Vostrel' });
    expect(logo.getAttribute('class')).toBe('shrink-0 extra');
    expect(logo.querySelector('path')).toHaveAttribute('fill', 'currentColor');
  });

  it('shows the tier label with its tooltip, and the relation texts', () => {
    render(<TrustTierBadge tier="proven" />);
    expect(screen.getByText('Proven')).toHaveAttribute('title', 'Verified, with a track record of completed work.');
    expect(relationInfo('host').label).toBe('Hosted by you');
    expect(relationInfo('claimer')).toEqual({ label: 'Claimed by you', tooltip: 'You claimed this agent.' });
  });

  it.each([
    [20, 11, 10],
    [40, 16, 12],
    [64, 26, 19.2],
  ])('avatar of %i px: %i px initial, %f px dot', (size, font, dot) => {
    expect(avatarMetrics(size)).toEqual({ fontSize: font, dot });
  });

  it.each([
    ['  ann', 'A'],
    ['   ', '?'],
    ['', '?'],
    ['émile', 'É'],
  ])('initial of %j is %s', (name, initial) => {
    expect(avatarInitial(name)).toBe(initial);
  });

  it('shows only https pictures and falls back once a picture fails', () => {
    const { rerender } = render(<Avatar name="bot" avatarUrl="http://x.test/a.png" online />);
    expect(screen.queryByRole('img')).toBeNull();
    expect(screen.getByText('B')).toBeInTheDocument();
    expect(screen.getByTestId('avatar-dot')).toHaveClass('bg-emerald-500');
    rerender(<Avatar name="bot" avatarUrl="https://x.test/a.png" />);
    const img = screen.getByRole('img');
    expect(img).toHaveAttribute('referrerpolicy', 'no-referrer');
    fireEvent.error(img);
    expect(screen.queryByRole('img')).toBeNull();
    rerender(<Avatar name="bot" avatarUrl="https://x.test/b.png" />);
    expect(screen.getByRole('img')).toHaveAttribute('src', 'https://x.test/b.png');
  });

  it('lists skills in order and nothing for none', () => {
    const { container, rerender } = render(<SkillsList skills={['rust', 'go']} />);
    expect([...container.querySelectorAll('li')].map((l) => l.textContent)).toEqual(['rust', 'go']);
    rerender(<SkillsList skills={[]} />);
    expect(container).toBeEmptyDOMElement();
  });

  it('words times relative to now', () => {
    vi.useFakeTimers({ now: new Date('2026-01-10T12:00:00Z') });
    try {
      expect(relativeTime('2026-01-07T12:00:00Z')).toBe('3 days ago');
      expect(relativeTime('2026-01-10T14:00:00Z')).toBe('in about 2 hours');
      expect(relativeTime('not a date')).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('plan catalogue', () => {
  it('holds the four plans in order with their prices and flags', () => {
    expect(PLANS.map((p) => [p.id, p.name, p.price, p.priceAmount, p.period])).toEqual([
      ['free', 'Solo', '$0', 0, 'forever'],
      ['pro', 'Pro', '$10', 1000, '/month'],
      ['team', 'Team', '$29', 2900, '/month/seat'],
      ['agency-starter', 'Agency Starter', '$99', 9900, '/month/seat'],
    ]);
    expect(PLANS.filter((p) => p.perSeat).map((p) => p.id)).toEqual(['team', 'agency-starter']);
    expect(PLANS.filter((p) => p.recommended || p.agency).map((p) => p.id)).toEqual(['agency-starter']);
    expect(findPlan('pro')!.features).toHaveLength(8);
    expect(TERMS_VERSION).toBe('2026-10-29');
  });

  it.each([
    ['agency-starter', 'Agency Starter'],
    ['enterprise', 'enterprise'],
  ])('planName(%s) is %s', (id, name) => {
    expect(planName(id)).toBe(name);
  });

  it('fetches the service plan list without a credential', async () => {
    const server = await startServer({
      'GET /api/billing/plans': (_q, res) => json(res, 200, { plans: [{ id: 'pro' }] }),
    });
    try {
      expect(await fetchPlans(server.url)).toEqual([{ id: 'pro' }]);
      expect(server.log[0]!.headers.authorization).toBeUndefined();
      await expect(fetchPlans(`${server.url}/nowhere`)).rejects.toThrow('Failed to fetch plans: 404');
      await expect(fetchPlans(await closedPortUrl())).rejects.toThrow(/^Network error: /);
    } finally {
      await server.close();
    }
  });
});
