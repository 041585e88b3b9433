import type { ReactNode } from 'react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEventLib from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, startServer, type TestServer } from '@/test/server';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { useAuthStore } from '@/features/auth';
import { OrgSwitcher, useActiveOrg, useOrgStore, type Org } from '@/features/orgs';
import { useSettingsStore } from './settingsStore';
import { useStaffFlag, useStaffStore } from '@/features/moderation';
import { Dialog } from '@/ui/dialog';
import { SettingsPane } from './SettingsPane';
import { registerSettingsSection, unregisterSettingsSection } from './sections';
import { registerSettingsPaneParts } from './paneParts';

// The parts the features above the settings register when the application starts.
registerSettingsPaneParts({ OrgSwitcher, useActiveOrg, useStaffFlag, useUsername: () => useAuthStore((s) => s.username) });

let server: TestServer;
let staff = false;
beforeAll(async () => {
  server = await startServer({ 'GET /api/auth/me': (_req, res) => json(res, 200, { userId: 'u1', username: 'ann', isStaff: staff }) });
});
afterAll(() => server.close());

function signIn(token = 'tok') {
  useAuthStore.getState().setAuth(token, 'u1', 'ann');
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
}

function setWidth(px: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: px });
  window.dispatchEvent(new Event('resize'));
}

const orgs = (...list: Array<Partial<Org> & { id: string }>) => useOrgStore.setState({ orgs: list as Org[], activeOrgId: list[0]?.id ?? null });

beforeEach(() => {
  staff = false;
  server.log.length = 0;
  useStaffStore.setState({ loadedFor: null, isStaff: false });
  useOrgStore.setState({ orgs: [], activeOrgId: null });
  setWidth(1200);
  signIn();
});
afterEach(() => setWidth(1200));

const nav = () => within(screen.getByRole('navigation', { name: 'Settings sections' }));

describe('SettingsPane', () => {
  it('opens on General, lists the sections, shows placeholders and reports each change', async () => {
    const onSectionChange = vi.fn();
    render(<SettingsPane onClose={() => undefined} initialSection="nope" onSectionChange={onSectionChange} />);
    expect(screen.getByRole('heading', { name: 'General' })).toBeInTheDocument();
    expect(nav().getAllByRole('button').map((b) => b.textContent)).toEqual([
      'General',
      'Security',
      'Projects',
      'My agents',
      'Organization',
      'API Keys',
      'Billing',
      'Analytics',
    ]);
    // The web host begins the list with the download link.
    expect(nav().getByRole('link', { name: /Get desktop app/ })).toHaveAttribute('href', expect.stringMatching(/\/downloads$/));
    fireEvent.click(nav().getByRole('button', { name: 'Security' }));
    expect(onSectionChange).toHaveBeenLastCalledWith('security');
    expect(screen.getByText('Not available yet')).toBeInTheDocument();
    expect(screen.getByTitle('Close settings (Esc)')).toBeInTheDocument();
  });

  it('gates the admin sections: a member sees "Admin access required", no organisation leads to Organization', async () => {
    orgs({ id: 'o1', name: 'Acme', role: 'member' });
    const onSectionChange = vi.fn();
    const { unmount } = render(<SettingsPane onClose={() => undefined} initialSection="billing" onSectionChange={onSectionChange} />);
    expect(screen.getByText('Admin access required')).toBeInTheDocument();
    expect(screen.getByText('You need to be an admin or owner of your organization to access this section.')).toBeInTheDocument();
    unmount();

    orgs();
    render(<SettingsPane onClose={() => undefined} initialSection="api-keys" onSectionChange={onSectionChange} />);
    expect(screen.getByText('Create or join an organization to access API Keys, Billing, and Analytics.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Go to Organization' }));
    expect(onSectionChange).toHaveBeenLastCalledWith('organization');
    expect(nav().getByRole('button', { name: 'Organization' })).toHaveAttribute('aria-current', 'page');
  });

  it('follows the address while open: a new section is applied as an opening would be', () => {
    orgs({ id: 'o1', name: 'Acme', role: 'owner' });
    const onSectionChange = vi.fn();
    const pane = (initialSection: string | null) => <SettingsPane onClose={() => undefined} initialSection={initialSection} onSectionChange={onSectionChange} />;
    const current = () => screen.getByTestId('settings-section').getAttribute('data-section');
    const { rerender } = render(pane('security'));
    expect(current()).toBe('security');
    for (const [address, shown, label] of [
      ['organization', 'organization', 'Organization'],
      ['billing', 'billing', 'Billing'],
      ['not-a-section', 'general', 'General'],
      [null, 'general', 'General'],
      ['security', 'security', 'Security'],
    ] as const) {
      rerender(pane(address));
      expect([address, current(), nav().getByRole('button', { current: 'page' }).textContent]).toEqual([address, shown, label]);
    }
    // The pane's own choice, written back into the address by the shell, keeps it there.
    fireEvent.click(nav().getByRole('button', { name: 'Projects' }));
    rerender(pane('projects'));
    expect(current()).toBe('projects');
    expect(onSectionChange).toHaveBeenLastCalledWith('projects');
  });

  it('loads a registered section on first use with "Loading…" meanwhile', async () => {
    let resolve!: (c: () => ReactNode) => void;
    registerSettingsSection({ id: 'projects', load: () => new Promise((r) => (resolve = r)) });
    try {
      render(<SettingsPane onClose={() => undefined} initialSection="projects" />);
      expect(await screen.findByText('Loading…')).toBeInTheDocument();
      await act(async () => resolve(() => <p>the projects</p>));
      expect(await screen.findByText('the projects')).toBeInTheDocument();
      expect(() => registerSettingsSection({ id: 'projects', component: () => null })).toThrow(/registered twice/);
    } finally {
      unregisterSettingsSection('projects');
    }
  });

  it('lists Moderation once the staff flag loads for the session token', async () => {
    staff = true;
    signIn('staff-tok');
    render(<SettingsPane onClose={() => undefined} />);
    expect(await nav().findByRole('button', { name: 'Moderation' })).toBeInTheDocument();
    expect(server.log.filter((r) => r.headers.authorization === 'Bearer staff-tok')).toHaveLength(1);
  });

  it('closes on Escape pressed anywhere', () => {
    const onClose = vi.fn();
    render(<SettingsPane onClose={onClose} />);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('leaves an Escape inside a dialog to the dialog', () => {
    const onClose = vi.fn();
    const onDialogChange = vi.fn();
    render(
      <>
        <SettingsPane onClose={onClose} />
        <Dialog open onOpenChange={onDialogChange} title="Keys" />
      </>,
    );
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onDialogChange).toHaveBeenCalledWith(false);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('opens with the focus on its heading; Escape in a field or the organisation menu stays there first', async () => {
    const user = userEventLib.setup({ delay: null });
    const onClose = vi.fn();
    orgs({ id: 'o1', name: 'Acme' }, { id: 'o2', name: 'Northwind' });
    registerSettingsSection({ id: 'security', component: () => <input aria-label="New email" /> });
    render(<SettingsPane onClose={onClose} initialSection="security" />);
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Settings' }));

    // The menu takes Escape: it closes and its button has the focus again, the pane stays.
    const switcher = screen.getByRole('button', { name: /Managing/ });
    await user.click(switcher);
    expect(document.activeElement).toBe(screen.getByRole('menuitemradio', { name: 'Acme' }));
    await user.keyboard('{ArrowDown}');
    expect(document.activeElement).toBe(screen.getByRole('menuitemradio', { name: 'Northwind' }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(switcher);
    expect(onClose).not.toHaveBeenCalled();

    // In a field, the first Escape leaves the field and keeps what was typed; the next closes.
    const field = screen.getByRole('textbox', { name: 'New email' });
    await user.type(field, 'half-typed');
    await user.keyboard('{Escape}');
    expect(onClose).not.toHaveBeenCalled();
    expect(field).toHaveValue('half-typed');
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Settings' }));
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
    unregisterSettingsSection('security');
  });

  it('narrow: the list page, then a section page with a back button and its label', () => {
    setWidth(500);
    render(<SettingsPane onClose={() => undefined} />);
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Organization' }));
    expect(screen.getByRole('heading', { name: 'Organization' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('navigation', { name: 'Settings sections' })).toBeInTheDocument();
  });

  it('narrow: moderation opened by address for a non-staff user shows no label', () => {
    setWidth(500);
    render(<SettingsPane onClose={() => undefined} initialSection="moderation" />);
    expect(screen.getByRole('button', { name: 'Settings' })).toBeInTheDocument();
    expect(screen.queryByRole('heading')).toBeNull();
  });

  it('the organisation switcher: nothing, a caption, or a menu that sets the active organisation', () => {
    const { unmount } = render(<SettingsPane onClose={() => undefined} />);
    expect(screen.queryByTestId('org-switcher')).toBeNull();
    unmount();

    orgs({ id: 'o1', name: 'Acme', role: 'owner' });
    const one = render(<SettingsPane onClose={() => undefined} />);
    expect(screen.getByTestId('org-switcher')).toHaveTextContent('ManagingAcme');
    expect(within(screen.getByTestId('org-switcher')).queryByRole('button')).toBeNull();
    one.unmount();

    orgs({ id: 'o1', name: 'Acme', role: 'owner' }, { id: 'o2', name: 'Beta', role: 'member' });
    render(<SettingsPane onClose={() => undefined} />);
    fireEvent.click(within(screen.getByTestId('org-switcher')).getByRole('button'));
    const beta = screen.getByRole('menuitemradio', { name: /Beta/ });
    expect(beta).toHaveTextContent('member');
    fireEvent.click(beta);
    expect(useOrgStore.getState().activeOrgId).toBe('o2');
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(within(screen.getByTestId('org-switcher')).getByRole('button'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('General section on the desktop', () => {
  async function desktopPane(saveSettings: (args: Record<string, unknown>) => unknown) {
    const ipc = fakeIpc({ save_settings: saveSettings });
    const mods = await asDesktop(ipc, async () => ({
      pane: await import('./SettingsPane'),
      settings: await import('./settingsStore'),
      auth: await import('@/features/auth'),
    }));
    mods.auth.useAuthStore.getState().setAuth('tok', 'u1', 'ann');
    mods.settings.useSettingsStore.getState().setSettings({
      anthropicApiKey: 'sk-ant-old',
      openaiApiKey: null,
      googleApiKey: null,
      machineName: 'box',
      apiBaseUrl: server.url,
    });
    render(<mods.pane.SettingsPane onClose={() => undefined} />);
    return { ipc, store: mods.settings.useSettingsStore };
  }

  it('saves the typed record, writes the schema version and shows "Saved!"', async () => {
    const saved: unknown[] = [];
    const { ipc, store } = await desktopPane((a) => void saved.push(a.settings));
    expect(screen.getByText('configured')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Fallback API Keys/ }));
    fireEvent.change(screen.getByPlaceholderText('sk-ant-...'), { target: { value: '' } });
    expect(screen.queryByText('configured')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('AIza...'), { target: { value: 'AIza-new' } });
    fireEvent.change(screen.getByPlaceholderText('e.g. dev-laptop, ubuntu-agent'), { target: { value: 'laptop ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Settings' }));
    expect(await screen.findByRole('button', { name: 'Saved!' })).toBeInTheDocument();
    expect(saved).toEqual([{ anthropicApiKey: null, openaiApiKey: null, googleApiKey: 'AIza-new', machineName: 'laptop ', apiBaseUrl: server.url }]);
    expect(ipc.file.get('schema_version')).toBe(2);
    expect(store.getState().settings.machineName).toBe('laptop ');
  });

  it('a failed save shows why under the button and keeps the typed values and the stored record', async () => {
    const { store } = await desktopPane(() => {
      throw 'IO error: disk full';
    });
    fireEvent.change(screen.getByPlaceholderText('e.g. dev-laptop, ubuntu-agent'), { target: { value: 'laptop' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Settings' }));
    expect(await screen.findByRole('alert')).toHaveTextContent("Couldn't save settings: IO error: disk full");
    expect(screen.getByRole('button', { name: 'Save Settings' })).toBeEnabled();
    expect(screen.getByPlaceholderText('e.g. dev-laptop, ubuntu-agent')).toHaveValue('laptop');
    expect(store.getState().settings.machineName).toBe('box');
    await waitFor(() => expect(screen.queryByText('Saved!')).toBeNull());
  });
});
