import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { WEB_ORIGIN } from '@/platform/config';
import { json, startServer, type Handler, type TestServer } from '@/test/server';
import { heldAnswer } from '@/test/heldAnswer';
import { watchAnswers } from '@/test/answersRead';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useOrgStore, type Org } from './orgStore';
import { OrganizationSection } from './OrganizationSection';

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const ACME = { id: 'o1', name: 'Acme', plan: 'team', role: 'admin' };
beforeEach(() => {
  for (const k of Object.keys(routes)) delete routes[k];
  routes['GET /api/orgs/o1/members'] = (_q, res) =>
    json(res, 200, { members: [{ userId: 'u0', username: 'olga', role: 'owner' }, { userId: 'u1', username: 'ann', role: 'admin' }, { userId: 'u2', username: 'ben', role: 'member' }] });
  routes['GET /api/orgs/o1/invites'] = (_q, res) => json(res, 200, { invites: [] });
  routes['POST /api/orgs/o1/invites'] = (_q, res) => json(res, 201, {});
  server.log.length = 0;
  useAuthStore.getState().setAuth('tok', 'u1', 'ann');
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
  useOrgStore.setState({ orgs: [ACME as Org], activeOrgId: 'o1' });
});

const sent = (key: string) => server.log.filter((r) => `${r.method} ${r.url.split('?')[0]}` === key);

describe('OrganizationSection', () => {
  it('offers "Remove" on neither an owner nor the user, and sends "Never" without hours', async () => {
    render(<OrganizationSection />);
    expect(await screen.findByText('Members (3)')).toBeInTheDocument();
    expect(screen.getByText('Plan: Team · Role: Admin')).toBeInTheDocument();
    const rows = screen.getAllByTestId('org-member');
    expect(rows.map((r) => within(r).queryByRole('button', { name: 'Remove' }) !== null)).toEqual([false, false, true]);
    fireEvent.click(screen.getByRole('button', { name: 'Generate Link' }));
    await waitFor(() => expect(sent('POST /api/orgs/o1/invites')).toHaveLength(1));
    expect(JSON.parse(sent('POST /api/orgs/o1/invites')[0]!.body)).toEqual({ role: 'member' });
  });

  it('shows the captions of the row controls to sighted users, not only to screen readers', async () => {
    render(<OrganizationSection />);
    await screen.findByText('Members (3)');
    const controls = [screen.getByLabelText('Username'), ...screen.getAllByLabelText('Role'), screen.getByLabelText('Expires')];
    expect(controls).toHaveLength(4);
    for (const control of controls) {
      // The name comes from a caption drawn in the label, not from an attribute no one sees.
      expect(control).not.toHaveAttribute('aria-label');
      const caption = control.closest('label')!.querySelector('span')!;
      expect(caption).toBeVisible();
      expect(caption.className).not.toMatch(/sr-only/);
    }
  });

  it('refuses an empty user name, and shows the fallback when the failure has no text', async () => {
    routes['POST /api/orgs/o1/members'] = (_q, res) => {
      res.writeHead(500, { 'Content-Type': 'text/html' });
      res.end('<html><body>oops</body></html>');
    };
    render(<OrganizationSection />);
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByText('Username is required.')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('textbox', { name: 'Username' }), { target: { value: ' ben ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByText('Failed to add member.')).toBeInTheDocument();
    expect(JSON.parse(sent('POST /api/orgs/o1/members')[0]!.body)).toEqual({ username: 'ben', role: 'member' });
  });

  it('shows a plain member only the list', async () => {
    useOrgStore.setState({ orgs: [{ ...ACME, role: 'member' } as Org] });
    render(<OrganizationSection />);
    expect(await screen.findByText('Members (3)')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Remove' })).toBeNull();
    expect(screen.queryByText('Invite links')).toBeNull();
    expect(sent('GET /api/orgs/o1/invites')).toEqual([]);
  });

  it('makes the first organisation created here the active one', async () => {
    useOrgStore.setState({ orgs: [], activeOrgId: null });
    routes['POST /api/orgs'] = (_q, res) => json(res, 201, { org: { id: 'o1', name: 'Acme' } });
    routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs: [{ id: 'o1', name: 'Acme', plan: 'free', role: 'owner' }] });
    render(<OrganizationSection />);
    fireEvent.change(screen.getByPlaceholderText('Organization name'), { target: { value: '  Acme ' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Organization name'), { key: 'Enter' });
    expect(await screen.findByText('Plan: Free · Role: Owner')).toBeInTheDocument();
    expect(JSON.parse(sent('POST /api/orgs')[0]!.body)).toEqual({ name: 'Acme' });
    expect(useOrgStore.getState().activeOrgId).toBe('o1');
  });

  describe('copying an invite link', () => {
    beforeEach(() => {
      routes['GET /api/orgs/o1/invites'] = (_q, res) =>
        json(res, 200, { invites: [{ id: 'i1', token: 'tok-1', role: 'member', useCount: 0, maxUses: null, expiresAt: null }] });
    });

    async function copiedLink(Section: typeof OrganizationSection): Promise<string> {
      const write = vi.fn(async () => undefined);
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: write } });
      render(<Section />);
      fireEvent.click(await screen.findByRole('button', { name: 'Copy' }));
      expect(await screen.findByRole('button', { name: 'Copied!' })).toBeInTheDocument();
      return (write.mock.calls[0] as unknown as [string])[0];
    }

    it("uses the page's own origin on the web", async () => {
      expect(await copiedLink(OrganizationSection)).toBe(`${window.location.origin}/invite/tok-1`);
    });

    it('uses the public web site on the desktop', async () => {
      const desk = await asDesktop(fakeIpc(), async () => {
        const mods = {
          section: await import('./OrganizationSection'),
          auth: await import('@/features/auth/authStore'),
          settings: await import('@/features/settings/settingsStore'),
          orgs: await import('./orgStore'),
        };
        mods.auth.useAuthStore.getState().setAuth('tok', 'u1', 'ann');
        mods.settings.useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
        mods.orgs.useOrgStore.setState({ orgs: [ACME as Org], activeOrgId: 'o1' });
        return mods;
      });
      expect(WEB_ORIGIN).not.toBe(window.location.origin);
      expect(await copiedLink(desk.section.OrganizationSection)).toBe(`${WEB_ORIGIN}/invite/tok-1`);
    });
  });
});

describe('OrganizationSection and overlapping reloads', () => {
  afterEach(() => vi.restoreAllMocks());

  it('a member list asked for before an addition, answering after the reload that follows it, does not win', async () => {
    const answers = watchAnswers();
    const first = heldAnswer();
    const olga = { userId: 'u0', username: 'olga', role: 'owner' };
    const ann = { userId: 'u1', username: 'ann', role: 'admin' };
    routes['GET /api/orgs/o1/members'] = first.handler;
    routes['POST /api/orgs/o1/members'] = (_q, res) => json(res, 201, { member: { username: 'cid', role: 'member' } });
    render(<OrganizationSection />);
    await first.arrived;
    routes['GET /api/orgs/o1/members'] = (_q, res) => json(res, 200, { members: [olga, ann, { userId: 'u3', username: 'cid', role: 'member' }] });
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: 'cid' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByText('Members (3)')).toBeInTheDocument();
    const staleRead = answers.read('/api/orgs/o1/members');
    await first.release(200, { members: [olga, ann] });
    await act(() => staleRead);
    expect(screen.getAllByTestId('org-member').map((r) => r.textContent)).toEqual([expect.stringContaining('olga'), expect.stringContaining('ann'), expect.stringContaining('cid')]);
  });
});
