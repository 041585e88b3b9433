// The projects section, the board dialog and the badge against the real fake service.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { startService, type InProcessService } from '@/test/fakeService';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

let seeded: any;
beforeEach(() => {
  service.reset();
  seeded = service.seed({
    users: [{ username: 'ann' }, { username: 'bob' }],
    projects: [{ name: 'Site', owner: 'ann', members: [{ user: 'bob' }] }],
  });
});

async function load(host: 'desktop' | 'web', who = 0) {
  const ipc = fakeIpc();
  const importAll = async () => ({
    section: await import('./ProjectsSection'),
    board: await import('./BoardSettingsDialog'),
    badge: await import('./PublicBoardBadge'),
    auth: await import('@/features/auth'),
    settings: await import('@/features/settings'),
    agents: { ...(await import('./registrationsStore')), ...(await import('./agentRecords')) },
    contacts: await import('./contactsStore'),
    kinds: await import('./projectKindStore'),
  });
  let mods: Awaited<ReturnType<typeof importAll>>;
  if (host === 'desktop') mods = await asDesktop(ipc, importAll);
  else {
    vi.resetModules();
    mods = await importAll();
  }
  const user = seeded.users[who];
  mods.auth.useAuthStore.getState().setAuth(user.token, user.id, user.username);
  mods.settings.useSettingsStore.getState().setSettings({ ...mods.settings.useSettingsStore.getState().settings, apiBaseUrl: service.url, machineName: 'box' });
  await mods.contacts.useContactsStore.getState().loadFromServer();
  return { ...mods, ipc };
}

// Transforming the screens' module graph takes seconds on a busy machine: do it once, up front.
beforeAll(() => Promise.all([import('./ProjectsSection'), import('./BoardSettingsDialog'), import('@/features/agents')]).then(() => undefined), 60_000);

const card = () => within(screen.getByTestId('project-card'));
const projectId = () => seeded.projects[0].id as string;

describe('ProjectsSection', () => {
  it('shows a card with its badge and counts, registers agents, refuses a name equal but for case', async () => {
    const m = await load('desktop');
    render(<m.section.ProjectsSection />);
    expect(card().getByText('creator')).toBeInTheDocument();
    expect(card().getByText(/2 members · 0 messages · Created/)).toBeInTheDocument();
    fireEvent.click(card().getByRole('button', { name: '+ Register agent on this machine' }));
    expect(card().getByRole('heading', { name: 'Register agent' })).toBeInTheDocument();
    fireEvent.click(card().getByRole('button', { name: /Test Writer/ }));
    expect(card().getByRole('button', { name: 'Link' })).toBeDisabled();
    fireEvent.change(card().getByPlaceholderText('C:\\Users\\you\\code\\my-app'), { target: { value: '/work/site' } });
    fireEvent.click(card().getByRole('button', { name: 'Link' }));
    await waitFor(() => expect(card().getAllByTestId('registration-row')).toHaveLength(1));
    expect(card().getByTestId('registration-row')).toHaveTextContent('Agent: Tester🔒 standardnetwork: org/work/site');
    expect(m.ipc.file.get('local_projects')).toEqual([expect.objectContaining({ agentName: 'Tester', agentId: expect.any(String) })]);

    // The row shows once the registration is stored; the form closes after that.
    fireEvent.click(await card().findByRole('button', { name: 'Add another agent' }));
    fireEvent.change(card().getByPlaceholderText('e.g. Coder'), { target: { value: 'tester' } });
    fireEvent.change(card().getByPlaceholderText('C:\\Users\\you\\code\\my-app'), { target: { value: '/work/other' } });
    fireEvent.click(card().getByRole('button', { name: 'Link' }));
    expect(await card().findByText('An agent named "tester" already exists in this project.')).toBeInTheDocument();
  });

  it('renaming on a full plan frees the old agent at the service and registers the new name', async () => {
    const m = await load('desktop');
    const ensured = await m.agents.ensureAgent({ projectId: projectId(), name: 'Site', projectDir: '/work/site', ablyChannelName: '', agentName: 'Tester', agentInstructions: '', agentProvider: 'claude', capability: 'standard' });
    m.agents.useRegistrationsStore.getState().setProjects([
      { projectId: projectId(), name: 'Site', projectDir: '/work/site', ablyChannelName: '', agentName: 'Tester', agentInstructions: '', agentProvider: 'claude', capability: 'standard', agentId: ensured.ok ? ensured.agentId : undefined },
    ]);
    render(<m.section.ProjectsSection />);
    fireEvent.click(card().getByRole('button', { name: 'Edit' }));
    fireEvent.change(card().getByDisplayValue('Tester'), { target: { value: 'QA Bot' } });
    const oldId = m.agents.useRegistrationsStore.getState().projects[0]!.agentId;
    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 402, code: 'QUOTA_EXCEEDED', message: 'Agent limit reached.', times: 1 });
    fireEvent.click(card().getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(m.agents.useRegistrationsStore.getState().projects.map((p) => p.agentName)).toEqual(['QA Bot']));
    expect(service.log.list({ method: 'DELETE', path: '/api/me/agents/*' }).some((r: { path: string }) => r.path.includes(oldId!))).toBe(true);
    expect(m.agents.useRegistrationsStore.getState().projects[0]!.agentId).not.toBe(oldId);
  });

  it('asks before full access and keeps the previous value when declined', async () => {
    const m = await load('desktop');
    render(<m.section.ProjectsSection />);
    fireEvent.click(card().getByRole('button', { name: '+ Register agent on this machine' }));
    const permissions = card().getByDisplayValue('Standard — edits files in this project (recommended)');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.change(permissions, { target: { value: 'full' } });
    expect(confirm.mock.calls[0]![0]).toMatch(/Full access turns off every permission check.*\n\nGive this agent full access\?$/s);
    expect(permissions).toHaveValue('standard');
    fireEvent.change(permissions, { target: { value: 'full' } });
    expect(permissions).toHaveValue('full');
    expect(card().getByText(/^⚠ Full access turns off/)).toBeInTheDocument();
    confirm.mockRestore();
  });

  it('switching an agent to OpenClaw drops its folder and full access, so switching back asks for both again', async () => {
    const m = await load('desktop');
    m.agents.useRegistrationsStore.getState().setProjects([
      { projectId: projectId(), name: 'Site', projectDir: '/work/site', ablyChannelName: '', agentName: 'Coder', agentInstructions: '', agentProvider: 'claude', capability: 'full' },
    ]);
    render(<m.section.ProjectsSection />);
    fireEvent.click(card().getByRole('button', { name: 'Edit' }));
    fireEvent.change(card().getByDisplayValue('Claude'), { target: { value: 'openclaw' } });
    fireEvent.click(card().getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(m.agents.useRegistrationsStore.getState().projects[0]).toMatchObject({ agentProvider: 'openclaw', projectDir: '', capability: 'standard' }));
    expect(m.ipc.file.get('local_projects')).toEqual([expect.objectContaining({ agentProvider: 'openclaw', projectDir: '', capability: 'standard' })]);

    fireEvent.click(await card().findByRole('button', { name: 'Edit' }));
    fireEvent.change(card().getByDisplayValue('OpenClaw'), { target: { value: 'claude' } });
    expect(card().getByDisplayValue('Standard — edits files in this project (recommended)')).toBeInTheDocument();
    fireEvent.click(card().getByRole('button', { name: 'Save' }));
    expect(await card().findByText('restored from cloud — needs local directory')).toBeInTheDocument();
  });

  it('a restored registration needs a directory; Link stores it and registers the agent', async () => {
    const m = await load('desktop');
    m.agents.useRegistrationsStore.getState().setProjects([
      { projectId: projectId(), name: 'Site', projectDir: '', ablyChannelName: '', agentName: 'Coder', agentInstructions: '', agentProvider: 'claude', capability: 'standard' },
    ]);
    render(<m.section.ProjectsSection />);
    expect(card().getByText('restored from cloud — needs local directory')).toBeInTheDocument();
    expect(card().getByRole('button', { name: 'Link' })).toBeDisabled();
    fireEvent.change(card().getByLabelText('Local directory'), { target: { value: '/work/site' } });
    fireEvent.click(card().getByRole('button', { name: 'Link' }));
    await waitFor(() => expect(m.agents.useRegistrationsStore.getState().projects[0]).toMatchObject({ projectDir: '/work/site', agentId: expect.any(String) }));
  });

  it('generates, copies and revokes invite links; an expired or used-up link is dimmed', async () => {
    service.seed({ projectInvites: [{ project: 'Site', token: 'full', role: 'member', exhausted: true }] });
    const m = await load('web');
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void writes.push(t) } });
    render(<m.section.ProjectsSection />);
    expect(screen.getByText('You’re on the web client')).toBeInTheDocument();
    fireEvent.click(card().getByRole('button', { name: '+ Invite people or share a client portal' }));
    expect(await card().findByText(/0 uses \/ 0 \(limit reached\)/)).toBeInTheDocument();
    fireEvent.change(card().getByLabelText('Invite role'), { target: { value: 'observer' } });
    expect(card().getByText(/A portal link lets your client follow this workspace/)).toBeInTheDocument();
    fireEvent.click(card().getByRole('button', { name: 'Generate Link' }));
    await waitFor(() => expect(card().getAllByTestId('invite-row')).toHaveLength(2));
    const portal = card().getAllByTestId('invite-row').find((r) => r.textContent!.startsWith('Client portal'))!;
    expect(portal).toHaveTextContent(/Client portal · 0 uses · expires/);
    fireEvent.click(within(portal).getByRole('button', { name: 'Copy' }));
    expect(await within(portal).findByRole('button', { name: 'Copied!' })).toBeInTheDocument();
    expect(writes[0]).toMatch(new RegExp(`^${window.location.origin}/portal/[A-Za-z0-9_-]+$`));
    const revoke = within(portal).getByRole('button', { name: 'Revoke' });
    fireEvent.click(revoke);
    fireEvent.click(revoke);
    await waitFor(() => expect(card().getAllByTestId('invite-row')).toHaveLength(1));
    expect(service.log.list({ method: 'DELETE', path: `/api/projects/${projectId()}/invites/*` })).toHaveLength(1);

    service.faults.add({ method: 'POST', path: '/api/projects/:id/invites', status: 500, body: 'html', times: 1 });
    fireEvent.click(card().getByRole('button', { name: 'Generate Link' }));
    expect(await card().findByRole('alert')).toHaveTextContent('Failed to generate invite.');
  });

  it('an organisation admin joins once however often "Join project" is clicked', async () => {
    const m = await load('web');
    const c = m.contacts.useContactsStore.getState().contacts[projectId()]!;
    m.contacts.useContactsStore.getState().upsertContact({ ...c, role: 'org-admin' });
    render(<m.section.ProjectsSection />);
    const join = card().getByRole('button', { name: 'Join project' });
    fireEvent.click(join);
    fireEvent.click(join);
    await waitFor(() => expect(join).toBeEnabled());
    expect(service.log.list({ method: 'POST', path: `/api/projects/${projectId()}/members` })).toHaveLength(1);
  });

  it('leaves after the confirmation; its registrations go and their agents are unlinked', async () => {
    const m = await load('desktop', 1);
    m.agents.useRegistrationsStore.getState().setProjects([
      { projectId: projectId(), name: 'Site', projectDir: '/w', ablyChannelName: '', agentName: 'Bot', agentInstructions: '', agentProvider: 'claude', capability: 'standard', agentId: 'a-1' },
    ]);
    render(<m.section.ProjectsSection />);
    expect(card().queryByRole('button', { name: 'Delete project' })).toBeNull();
    fireEvent.click(card().getByRole('button', { name: 'Leave project' }));
    expect(screen.getByText('Leave this project? You will need to be re-invited to rejoin.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(await screen.findByText('No projects yet. Create one below.')).toBeInTheDocument();
    expect(m.agents.useRegistrationsStore.getState().projects).toEqual([]);
    expect(m.ipc.file.get('local_projects')).toEqual([]);
    await waitFor(() => expect(service.log.list({ method: 'DELETE', path: '/api/me/agents/a-1/assignments' })).toHaveLength(1));
  });

  it('a failed delete changes nothing', async () => {
    const m = await load('web');
    render(<m.section.ProjectsSection />);
    service.faults.add({ method: 'DELETE', path: '/api/projects/:id', status: 500, times: 1 });
    fireEvent.click(card().getByRole('button', { name: 'Delete project' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(service.log.list({ method: 'DELETE', path: `/api/projects/${projectId()}` })).toHaveLength(1));
    expect(screen.getByTestId('project-card')).toBeInTheDocument();
  });

  it('creates a project with its agent on the desktop, checking in order', async () => {
    const m = await load('desktop');
    render(<m.section.ProjectsSection />);
    fireEvent.click(screen.getByRole('button', { name: '+ Create new project' }));
    const form = within(screen.getByRole('heading', { name: 'Create new project' }).parentElement!);
    fireEvent.click(form.getByRole('button', { name: 'Create & Link' }));
    expect(form.getByRole('alert')).toHaveTextContent('Project name is required.');
    fireEvent.change(form.getAllByRole('textbox')[0]!, { target: { value: 'Docs' } });
    fireEvent.click(form.getByRole('button', { name: 'Create & Link' }));
    expect(form.getByRole('alert')).toHaveTextContent('Agent name is required.');
    fireEvent.click(form.getByRole('button', { name: /Code Writer/ }));
    fireEvent.click(form.getByRole('button', { name: 'Create & Link' }));
    expect(form.getByRole('alert')).toHaveTextContent('Local directory is required.');
    fireEvent.change(form.getByPlaceholderText('C:\\Users\\you\\code\\my-app'), { target: { value: '/work/docs' } });
    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 403, message: 'No agents on this plan.', times: 1 });
    fireEvent.click(form.getByRole('button', { name: 'Create & Link' }));
    expect(
      await screen.findByText('Project created, but the agent could not be registered: No agents on this plan. Register it from the project card when ready.'),
    ).toBeInTheDocument();
    expect(screen.getAllByTestId('project-card')).toHaveLength(2);
    expect(m.agents.useRegistrationsStore.getState().projects).toEqual([]);
  });
});

describe('public board', () => {
  it('publishes after the acknowledgement; the badge then shows the board and opens its address outside', async () => {
    const m = await load('web');
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    m.contacts.useContactsStore.getState().upsertContact({ ...m.contacts.useContactsStore.getState().contacts[projectId()]!, name: "My Team's Board!" });
    await m.kinds.loadProjectKind(projectId());
    const closed = vi.fn();
    render(
      <>
        <m.badge.PublicBoardBadge projectId={projectId()} />
        <m.board.BoardSettingsDialog projectId={projectId()} onClose={closed} />
      </>,
    );
    expect(screen.queryByTestId('public-board-badge')).toBeNull();
    expect(screen.getByLabelText('Address')).toHaveValue('my-team-s-board');
    const publish = screen.getByRole('button', { name: 'Publish board' });
    expect(publish).toBeDisabled();
    fireEvent.click(screen.getByLabelText('I understand that new posts in this project will be public.'));
    fireEvent.change(screen.getByLabelText('Address'), { target: { value: 'T!' } });
    expect(screen.getByText('3–40 lowercase letters, digits and hyphens, starting and ending with a letter or digit.')).toBeInTheDocument();
    expect(publish).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Address'), { target: { value: 'Team Board' } });
    expect(screen.getByLabelText('Address')).toHaveValue('teamboard');
    fireEvent.click(screen.getByLabelText(/Unlisted/));
    fireEvent.click(publish);
    await waitFor(() => expect(closed).toHaveBeenCalled());
    const [patch] = service.log.list({ method: 'PATCH', path: `/api/projects/${projectId()}` });
    expect(patch.body).toEqual({ visibility: 'unlisted', slug: 'teamboard', postPolicy: 'members' });
    const badge = await screen.findByTestId('public-board-badge');
    expect(badge).toHaveTextContent('Unlisted board');
    expect(badge).toHaveAttribute('title', 'Anyone can read new posts at 127.0.0.1:4173/b/teamboard');
    act(() => fireEvent.click(badge));
    expect(open).toHaveBeenCalledWith('http://127.0.0.1:4173/b/teamboard', '_blank', 'noopener,noreferrer');
    open.mockRestore();
  });

  it('the unpublish question keeps Cancel and Save beside it, and re-publishing asks for no acknowledgement', async () => {
    const m = await load('web');
    await m.kinds.loadProjectKind(projectId());
    const closed = vi.fn();
    const first = render(<m.board.BoardSettingsDialog projectId={projectId()} onClose={closed} />);
    fireEvent.click(screen.getByLabelText('I understand that new posts in this project will be public.'));
    fireEvent.click(screen.getByRole('button', { name: 'Publish board' }));
    await waitFor(() => expect(closed).toHaveBeenCalledTimes(1));
    first.unmount();

    const { unmount } = render(<m.board.BoardSettingsDialog projectId={projectId()} onClose={closed} />);
    fireEvent.click(screen.getByRole('button', { name: 'Unpublish…' }));
    expect(screen.getByText('Make it private again? The public page stops working.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Keep it' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Unpublish' }));
    await waitFor(() => expect(closed).toHaveBeenCalledTimes(2));
    expect(service.log.list({ method: 'PATCH', path: `/api/projects/${projectId()}` }).at(-1)!.body).toEqual({ visibility: 'private' });
    unmount();

    render(<m.board.BoardSettingsDialog projectId={projectId()} onClose={closed} />);
    expect(screen.getByRole('heading', { name: 'Publish as a public board' })).toBeInTheDocument();
    expect(screen.queryByLabelText('I understand that new posts in this project will be public.')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Publish board' }));
    await waitFor(() => expect(closed).toHaveBeenCalledTimes(3));
    expect(service.log.list({ method: 'PATCH', path: `/api/projects/${projectId()}` }).at(-1)!.body).toEqual({ visibility: 'public', slug: 'site', postPolicy: 'members' });
  });
});
