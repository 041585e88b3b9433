import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, startServer, type Handler, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useOrgStore, type Org } from './orgStore';
import { ApiKeysSection } from './ApiKeysSection';
import { projectsForOrgs, useContactsStore, type Contact } from '@/features/projects';
import { registerOrgSlots } from './slots';

// The projects, as the projects feature registers them when the application starts.
registerOrgSlots(projectsForOrgs);

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const KEY = { id: 'k1', name: 'Deploy', prefix: 'vs_abcd', scopes: ['messages:write'], status: 'active', rateLimitRpm: 120, createdAt: '2026-12-01T00:00:00Z', lastUsedAt: null, expiresAt: null, revokedAt: null };
let keys: unknown[];
beforeEach(() => {
  keys = [];
  for (const k of Object.keys(routes)) delete routes[k];
  routes['GET /api/orgs/o1/api-keys'] = (_q, res) => json(res, 200, { data: keys });
  routes['DELETE /api/orgs/o1/api-keys/k1'] = (_q, res) => {
    keys = [{ ...KEY, status: 'revoked', revokedAt: new Date().toISOString() }];
    json(res, 200, { data: {} });
  };
  server.log.length = 0;
  useAuthStore.getState().setAuth('tok', 'u1', 'ann');
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
  useOrgStore.setState({ orgs: [{ id: 'o1', name: 'Acme', role: 'owner' } as Org, { id: 'o2', name: 'Beta', role: 'owner' } as Org], activeOrgId: 'o1' });
  useContactsStore.setState({ contacts: {} });
});

describe('ApiKeysSection', () => {
  it('keeps "Generate Key" off for a blank name, and the name across Cancel', async () => {
    render(<ApiKeysSection />);
    await screen.findByText('No API keys yet');
    fireEvent.click(screen.getByRole('button', { name: 'Create API Key' }));
    fireEvent.change(screen.getByLabelText('Key name'), { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Generate Key' })).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Key name'), { target: { value: 'CI' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create API Key' }));
    expect(screen.getByLabelText('Key name')).toHaveValue('CI');
  });

  it('shows a listed key by its prefix only, and turns it revoked in the detail view', async () => {
    keys = [KEY];
    render(<ApiKeysSection />);
    fireEvent.click(await screen.findByText('Deploy'));
    expect(screen.getByText('Full key not recoverable')).toBeInTheDocument();
    expect(screen.getByTestId('api-key-snippet').textContent).toContain("X-API-Key: vs_abcd...'");
    expect(screen.getByTestId('api-key-snippet').textContent).toContain('/api/projects/{PROJECT_ID}/messages');
    expect(screen.queryByLabelText('Select a project')).toBeNull();
    expect(screen.queryByText(/Projects in this org/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Revoke' }));
    expect(await screen.findByRole('button', { name: 'Delete permanently' })).toBeInTheDocument();
    expect(within(screen.getByText('Status:')).getByText('revoked')).toBeInTheDocument();
  });

  it('a key opens from the keyboard by its name, and back in the list the focus is on that name again', async () => {
    keys = [KEY];
    const user = userEvent.setup();
    render(<ApiKeysSection />);
    (await screen.findByRole('button', { name: 'Deploy' })).focus();
    await user.keyboard('{Enter}');
    expect(screen.getByText('Full key not recoverable')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Back to keys' }));
    expect(screen.getByRole('button', { name: 'Deploy' })).toHaveFocus();
  });
});

describe('ApiKeysSection when things go wrong', () => {
  it('a refused revocation keeps the key active and says why, in the detail view and the list', async () => {
    keys = [KEY];
    routes['DELETE /api/orgs/o1/api-keys/k1'] = (_q, res) => json(res, 500, { error: { code: 'INTERNAL_ERROR', message: 'Revocation is down.' } });
    render(<ApiKeysSection />);
    fireEvent.click(await screen.findByText('Deploy'));
    fireEvent.click(screen.getByRole('button', { name: 'Revoke' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Revocation is down.');
    expect(within(screen.getByText('Status:')).getByText('active')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Delete permanently' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Revoke' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Back to keys' }));
    await screen.findByTestId('api-key-row');
    // A key's revocation is taken once at a time, and the first one's reload of the list
    // may still be under way: click until the second attempt goes out.
    await waitFor(() => {
      fireEvent.click(within(screen.getByTestId('api-key-row')).getByRole('button', { name: 'Revoke' }));
      expect(server.log.filter((r) => r.method === 'DELETE').length).toBeGreaterThanOrEqual(2);
    });
    expect(await screen.findByRole('alert')).toHaveTextContent('Revocation is down.');
    expect(within(screen.getByTestId('api-key-row')).getByText('active')).toBeInTheDocument();
  });

  it('a refused permanent deletion keeps the detail view open and says why', async () => {
    keys = [{ ...KEY, status: 'revoked', revokedAt: '2026-12-02T00:00:00Z' }];
    routes['DELETE /api/orgs/o1/api-keys/k1'] = (_q, res) => json(res, 403, { error: { code: 'FORBIDDEN', message: 'Only owners may delete keys.' } });
    render(<ApiKeysSection />);
    fireEvent.click(await screen.findByText('Deploy'));
    fireEvent.click(screen.getByRole('button', { name: 'Delete permanently' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Only owners may delete keys.');
    // The list reloads after the refusal; the button is back once it has.
    expect(await screen.findByRole('button', { name: 'Delete permanently' })).toBeEnabled();
  });

  it('the project choice of the snippets carries a visible caption', async () => {
    keys = [KEY];
    useContactsStore.setState({ contacts: { p1: { id: 'p1', name: 'Site', orgId: 'o1' } as Contact } });
    render(<ApiKeysSection />);
    fireEvent.click(await screen.findByText('Deploy'));
    const select = screen.getByLabelText('Select a project');
    expect(select).not.toHaveAttribute('aria-label');
    expect(select.closest('label')!.querySelector('span')).toHaveTextContent('Select a project');
  });

  it('an organisation switch closes the detail view and lists the new organisation’s keys', async () => {
    keys = [KEY];
    routes['GET /api/orgs/o2/api-keys'] = (_q, res) => json(res, 200, { data: [{ ...KEY, id: 'k2', name: 'Beta key' }] });
    useContactsStore.setState({ contacts: { p2: { id: 'p2', name: 'Beta site', orgId: 'o2' } as Contact } });
    render(<ApiKeysSection />);
    fireEvent.click(await screen.findByText('Deploy'));
    act(() => useOrgStore.getState().setActiveOrg('o2'));
    expect(await screen.findByText('Beta key')).toBeInTheDocument();
    expect(screen.queryByText('Deploy')).toBeNull();
    expect(screen.queryByText('Beta site')).toBeNull();
    expect(server.log.filter((r) => r.method === 'DELETE')).toEqual([]);
  });

  it('a revocation still under way at a switch leaves the new organisation’s list on screen', async () => {
    keys = [KEY];
    routes['GET /api/orgs/o2/api-keys'] = (_q, res) => json(res, 200, { data: [{ ...KEY, id: 'k2', name: 'Beta key' }] });
    let answer: (() => void) | undefined;
    routes['DELETE /api/orgs/o1/api-keys/k1'] = (_q, res) => {
      answer = () => json(res, 200, { data: {} });
    };
    render(<ApiKeysSection />);
    fireEvent.click(within(await screen.findByTestId('api-key-row')).getByRole('button', { name: 'Revoke' }));
    await vi.waitFor(() => expect(answer).toBeDefined());
    act(() => useOrgStore.getState().setActiveOrg('o2'));
    expect(await screen.findByText('Beta key')).toBeInTheDocument();
    const oldLists = () => server.log.filter((r) => r.method === 'GET' && r.url === '/api/orgs/o1/api-keys').length;
    const listed = oldLists();
    answer!();
    // The revocation's own reload of the old list is answered; it draws nothing.
    await vi.waitFor(() => expect(oldLists()).toBe(listed + 1));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByText('Beta key')).toBeInTheDocument();
    expect(screen.queryByText('Deploy')).toBeNull();
  });
});
