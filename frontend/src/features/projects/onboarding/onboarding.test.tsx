// The onboarding wizards and the create-project dialog against the real fake service.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc, type FakeIpc } from '@/test/fakeIpc';
import { startService, type InProcessService } from '@/test/fakeService';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

let ann: { id: string; token: string };
let bob: { id: string; token: string };
beforeEach(() => {
  service.reset();
  const s = service.seed({ users: [{ username: 'ann' }, { username: 'bob' }] });
  [ann, bob] = s.users;
});

/** Loads the screens as the desktop or the web sees them, signed in as `who`. */
async function load(host: 'desktop' | 'web', who = ann, username = 'ann') {
  const ipc: FakeIpc = fakeIpc();
  const importAll = async () => ({
    onboarding: await import('./Onboarding'),
    dialog: await import('../CreateProjectDialog'),
    auth: await import('@/features/auth'),
    settings: await import('@/features/settings'),
    agents: await import('../registrationsStore'),
    contacts: await import('../contactsStore'),
    orgs: await import('@/features/orgs'),
  });
  let mods: Awaited<ReturnType<typeof importAll>>;
  if (host === 'desktop') mods = await asDesktop(ipc, importAll);
  else {
    vi.resetModules();
    mods = await importAll();
  }
  mods.auth.useAuthStore.getState().setAuth(who.token, who.id, username);
  mods.settings.useSettingsStore.getState().setSettings({ ...mods.settings.useSettingsStore.getState().settings, apiBaseUrl: service.url, machineName: 'box' });
  return { ...mods, ipc };
}

// Transforming the screens' module graph takes seconds on a busy machine: do it once, up front.
beforeAll(() => Promise.all([import('./Onboarding'), import('../CreateProjectDialog'), import('@/features/agents')]).then(() => undefined), 60_000);

const field = (placeholder: string) => screen.getByPlaceholderText(placeholder);
const type = (placeholder: string, value: string) => fireEvent.change(field(placeholder), { target: { value } });
const projectPosts = () => service.log.list({ method: 'POST', path: '/api/projects' }).length;

describe('create wizard', () => {
  it('on the web asks only for the project and hands it to the shell', async () => {
    const m = await load('web');
    const done = vi.fn();
    render(<m.onboarding.Onboarding onProjectCreated={done} />);
    expect(screen.getByText('Welcome, ann!')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Create a project' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Project name is required.');
    type('e.g. My App', '  Site  ');
    type('What is this project about?', '<b>ours</b>');
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await waitFor(() => expect(done).toHaveBeenCalled());
    const [id, name] = done.mock.calls[0]!;
    expect(name).toBe('Site');
    expect(m.contacts.useContactsStore.getState().contacts[id]).toMatchObject({ name: 'Site', description: '<b>ours</b>', role: 'admin', memberCount: 1, isOnline: false });
  });

  it('on the desktop a refused agent keeps the project, stores nothing, and a retry registers the agent alone', async () => {
    const m = await load('desktop');
    const done = vi.fn();
    render(<m.onboarding.Onboarding onProjectCreated={done} />);
    fireEvent.click(screen.getByRole('button', { name: 'Create a project' }));
    type('e.g. My App', 'Site');
    fireEvent.click(screen.getByRole('button', { name: 'Create project & register agent' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Agent name is required (alphanumeric, no spaces).');
    fireEvent.click(screen.getByRole('button', { name: /PR Reviewer/ }));
    expect(field('e.g. Coder (no spaces)')).toHaveValue('Reviewer');
    expect(screen.getByRole('button', { name: /PR Reviewer/ })).toHaveAttribute('aria-pressed', 'true');
    // Typing another template's name chooses neither: the fields still hold the reviewer's
    // instructions and read-only access, which "Code Writer" would not give.
    type('e.g. Coder (no spaces)', 'Coder');
    expect(screen.getByRole('button', { name: /Code Writer/ })).toHaveAttribute('aria-pressed', 'false');
    expect(screen.getByRole('button', { name: /PR Reviewer/ })).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(screen.getByRole('button', { name: /PR Reviewer/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Create project & register agent' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Local project directory is required.');
    type('C:\\Users\\you\\code\\my-app', ' /work/site ');

    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 429, message: 'Slow down.', times: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Create project & register agent' }));
    expect(await screen.findByText('The project was created, but the agent could not be registered: Slow down.')).toBeInTheDocument();
    expect(m.agents.useRegistrationsStore.getState().projects).toEqual([]);
    expect(m.ipc.file.has('local_projects')).toBe(false);
    expect(field('e.g. My App')).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Continue without an agent' })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Retry agent registration' }));
    await waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(projectPosts()).toBe(1);
    const [reg] = m.agents.useRegistrationsStore.getState().projects;
    expect(reg).toMatchObject({ agentName: 'Reviewer', capability: 'readonly', projectDir: '/work/site', agentProvider: 'claude', projectId: done.mock.calls[0]![0] });
    expect(reg!.agentId).toEqual(expect.any(String));
    expect(reg!.agentInstructions).toMatch(/^You are a thorough code reviewer/);
    expect(m.ipc.file.get('local_projects')).toEqual([reg]);
  });

  it('on the desktop an unreachable service stores the agent without an id and offers only "Continue to project"', async () => {
    const m = await load('desktop');
    const done = vi.fn();
    render(<m.onboarding.Onboarding onProjectCreated={done} />);
    fireEvent.click(screen.getByRole('button', { name: 'Create a project' }));
    type('e.g. My App', 'Site');
    type('e.g. Coder (no spaces)', '  My   Bot! ');
    type('C:\\Users\\you\\code\\my-app', '/work/site');
    service.faults.add({ method: 'POST', path: '/api/me/agents', drop: true, times: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Create project & register agent' }));
    expect(await screen.findByRole('status')).toHaveTextContent('Agent not registered yet — will retry on next start.');
    expect(screen.queryByRole('button', { name: /Retry|Create/ })).toBeNull();
    const [reg] = m.agents.useRegistrationsStore.getState().projects;
    expect(reg).toMatchObject({ agentName: 'My Bot' });
    expect(reg).not.toHaveProperty('agentId');
    fireEvent.click(screen.getByRole('button', { name: 'Continue to project' }));
    expect(done).toHaveBeenCalledWith(reg!.projectId, 'Site');
  });

  it.each([
    [500, 'error-object', 'Internal error.', 'Internal error.'],
    [403, 'error-text', 'Plan limit.', 'Plan limit.'],
    [401, 'empty', undefined, 'Failed to create project.'],
  ] as const)('a %s create answer (%s) shows its text and keeps the fields', async (status, body, message, shown) => {
    const m = await load('web');
    render(<m.onboarding.Onboarding onProjectCreated={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Create a project' }));
    type('e.g. My App', 'Site');
    service.faults.add({ method: 'POST', path: '/api/projects', status, body, ...(message ? { message } : {}), times: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(shown);
    expect(field('e.g. My App')).toHaveValue('Site');
    expect(Object.keys(m.contacts.useContactsStore.getState().contacts)).toEqual([]);
  });
});

describe('join wizard', () => {
  it('joins with a full link or the bare token, and shows why a link is refused', async () => {
    const s = service.seed({ projects: [{ name: 'Launch', owner: 'ann' }], projectInvites: [{ project: 'Launch', token: 'tok_1', role: 'member' }] });
    const m = await load('web', bob, 'bob');
    const done = vi.fn();
    render(<m.onboarding.Onboarding onProjectCreated={done} />);
    fireEvent.click(screen.getByRole('button', { name: 'Join with invite link' }));
    expect(screen.getByRole('button', { name: 'Join project' })).toBeDisabled();
    type('Paste invite link here', 'nope');
    fireEvent.keyDown(field('Paste invite link here'), { key: 'Enter' });
    expect(await screen.findByRole('alert')).toHaveTextContent('Invite not found.');
    type('Paste invite link here', `${service.url}/join/project/tok_1`);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Join project' }));
    await waitFor(() => expect(done).toHaveBeenCalledWith(s.projects[0].id, 'Launch'));
    expect(service.log.list({ method: 'POST', path: '/api/invites/project/*' }).map((r: { path: string }) => r.path)).toEqual([
      '/api/invites/project/nope/accept',
      '/api/invites/project/tok_1/accept',
    ]);
  });

  it('says so when the project list fails to load after joining, and a second press counts the membership as joined', async () => {
    const s = service.seed({ projects: [{ name: 'Launch', owner: 'ann' }], projectInvites: [{ project: 'Launch', token: 'tok_1', role: 'member' }] });
    const m = await load('web', bob, 'bob');
    const done = vi.fn();
    render(<m.onboarding.Onboarding onProjectCreated={done} />);
    fireEvent.click(screen.getByRole('button', { name: 'Join with invite link' }));
    type('Paste invite link here', 'tok_1');
    service.faults.add({ method: 'GET', path: '/api/projects', status: 500, times: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Join project' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('You joined the project, but your project list could not be loaded. Press "Join project" to try again.');
    fireEvent.click(screen.getByRole('button', { name: 'Join project' }));
    await waitFor(() => expect(done).toHaveBeenCalledWith(s.projects[0].id, 'Launch'));
    expect(screen.queryByText('You are already a member of this project.')).toBeNull();
  });
});

describe('create-project dialog', () => {
  it('chooses the active organisation, offers no choice for one organisation, and hands the project over', async () => {
    const s = service.seed({ orgs: [{ name: 'Acme', members: [{ user: 'ann' }] }] });
    const m = await load('web');
    m.orgs.useOrgStore.setState({ orgs: [{ id: s.orgs[0].id, name: 'Acme', role: 'owner' }], activeOrgId: s.orgs[0].id });
    const created = vi.fn();
    render(<m.dialog.CreateProjectDialog onClose={() => undefined} onCreated={created} />);
    expect(screen.queryByText('Organization')).toBeNull();
    expect(screen.getByRole('button', { name: 'Create project' })).toBeDisabled();
    type('e.g. Acme Website Redesign', 'Redesign');
    fireEvent.keyDown(field('e.g. Acme Website Redesign'), { key: 'Enter' });
    await waitFor(() => expect(created).toHaveBeenCalled());
    expect(m.contacts.useContactsStore.getState().contacts[created.mock.calls[0]![0]]).toMatchObject({ orgId: s.orgs[0].id, name: 'Redesign' });
  });
});
