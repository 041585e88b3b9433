// The newcomer's first project inside the shell on the desktop host: the project enters
// the list before its agent is registered, and the wizard must stay up until it hands
// the project over, or a refused or postponed registration would go unseen.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { startService, type InProcessService } from '@/test/fakeService';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());
// Transforming the shell and every feature takes seconds on a busy machine: once, up front.
beforeAll(() => Promise.all([import('./AppShell'), import('./features'), import('@/features/projects/onboarding/Onboarding')]).then(() => undefined), 60_000);

let ann: { id: string; token: string };
beforeEach(() => {
  service.reset();
  [ann] = service.seed({ users: [{ username: 'ann' }] }).users;
  window.location.hash = '';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

async function shell() {
  const ipc = fakeIpc({ 'plugin:updater|check': () => null });
  const m = await asDesktop(ipc, async () => {
    await import('./features');
    return {
      shell: await import('./AppShell'),
      auth: await import('@/features/auth'),
      settings: await import('@/features/settings'),
      agents: await import('@/features/projects'),
      contacts: await import('@/features/projects'),
    };
  });
  m.auth.useAuthStore.getState().setAuth(ann.token, ann.id, 'ann');
  m.settings.useSettingsStore.getState().setSettings({ ...m.settings.useSettingsStore.getState().settings, apiBaseUrl: service.url, machineName: 'box' });
  render(<m.shell.AppShell />);
  fireEvent.click(await screen.findByRole('button', { name: 'Create a project' }));
  const wizard = within(await screen.findByTestId('create-wizard'));
  fireEvent.change(wizard.getByPlaceholderText('e.g. My App'), { target: { value: 'Site' } });
  fireEvent.change(wizard.getByPlaceholderText('e.g. Coder (no spaces)'), { target: { value: 'Coder' } });
  fireEvent.change(wizard.getByPlaceholderText('C:\\Users\\you\\code\\my-app'), { target: { value: '/work/site' } });
  fireEvent.click(wizard.getByRole('button', { name: 'Create project & register agent' }));
  return { ...m, wizard };
}

describe('the create wizard inside the shell', () => {
  it('keeps a refused registration on screen, and hands the project over after the retry', async () => {
    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 429, message: 'Slow down.', times: 1 });
    const { wizard, agents, contacts } = await shell();
    expect(await wizard.findByText('The project was created, but the agent could not be registered: Slow down.')).toBeInTheDocument();
    expect(Object.values(contacts.useContactsStore.getState().contacts).map((c) => c.name)).toEqual(['Site']);
    expect(screen.queryByText('Select a project to chat')).toBeNull();
    fireEvent.click(wizard.getByRole('button', { name: 'Retry agent registration' }));
    await waitFor(() => expect(screen.queryByTestId('create-wizard')).toBeNull());
    expect(agents.useRegistrationsStore.getState().projects).toMatchObject([{ agentName: 'Coder', agentId: expect.any(String) }]);
    expect(screen.queryByText('Select a project to chat')).toBeNull();
    expect(service.log.list({ method: 'POST', path: '/api/projects' })).toHaveLength(1);
  });

  it('shows the notice of a registration that waits for the next start, and continues to the project', async () => {
    service.faults.add({ method: 'POST', path: '/api/me/agents', drop: true, times: 1 });
    const { wizard } = await shell();
    expect(await wizard.findByRole('status')).toHaveTextContent('Agent not registered yet — will retry on next start.');
    fireEvent.click(wizard.getByRole('button', { name: 'Continue to project' }));
    await waitFor(() => expect(screen.queryByTestId('create-wizard')).toBeNull());
    expect(screen.queryByText('Select a project to chat')).toBeNull();
  });
});
