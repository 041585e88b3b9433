import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { json, startServer, type Handler, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useOrgStore, type Org } from './orgStore';
import { ApiKeysSection } from './ApiKeysSection';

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
  useOrgStore.setState({ orgs: [{ id: 'o1', name: 'Acme', role: 'owner' } as Org], activeOrgId: 'o1' });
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
});
