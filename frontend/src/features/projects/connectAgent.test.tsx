import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { useAuthStore } from '@/features/auth';
import { useContactsStore, contactFromProject } from './contactsStore';
import { ConnectAgentDialog } from './ConnectAgentDialog';
import { HeadlessAgentCommand } from './HeadlessAgentCommand';

beforeEach(() => useAuthStore.getState().setAuth('tok', 'u1', 'ann'));

// A copy block draws each word in a box of its own: the command is the whole block's text.
const blockTexts = (root: ParentNode = document) => Array.from(root.querySelectorAll('pre'), (e) => e.textContent ?? '');
const commands = () => blockTexts().filter((t) => t.startsWith('npx @vostrel/sdk'));

describe('connect-an-agent dialog', () => {
  it('builds the Claude Code and key commands, remembering each provider’s model', () => {
    useContactsStore.getState().upsertContact({ ...contactFromProject({ id: 'p1', name: 'Acme Website Redesign 2025' }), role: 'admin' });
    const invite = vi.fn();
    const close = vi.fn();
    render(<ConnectAgentDialog projectId="p1" projectName="Acme Website Redesign 2025" onClose={close} onInviteTeammates={invite} />);
    expect(screen.getByText('Connect an agent to Acme Website Redesign 2025')).toBeInTheDocument();
    expect(screen.getByText('Recommended')).toBeInTheDocument();
    expect(commands()).toEqual([
      `npx @vostrel/sdk --username ann --password 'YOUR_PASSWORD' --agent-name "Acme-Website-Redesig-agent" --claude-cli --projects "p1"`,
      `npx @vostrel/sdk --username ann --password 'YOUR_PASSWORD' --agent-name "Acme-Website-Redesig-agent" --anthropic-key 'YOUR_API_KEY' --anthropic-model claude-sonnet-4-6 --projects "p1"`,
    ]);
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'claude-haiku-4-5' } });
    fireEvent.click(screen.getByRole('tab', { name: 'OpenAI' }));
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'gpt-4o-mini' } });
    expect(commands()[1]).toContain(`--openai-key 'YOUR_API_KEY' --openai-model gpt-4o-mini --projects`);
    expect(screen.getByRole('option', { name: 'GPT-4o mini — Faster & cheaper' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Anthropic' }));
    expect(commands()[1]).toContain('--anthropic-model claude-haiku-4-5');
    fireEvent.click(screen.getByRole('button', { name: 'Invite teammates →' }));
    expect(invite).toHaveBeenCalledWith('p1');
    expect(close).toHaveBeenCalled();
  });

  it('uses MyAgent-agent and YOUR_USERNAME when neither name is known; the chat window’s command uses MyAgent', () => {
    useAuthStore.getState().setAuth('tok', 'u1', null as unknown as string);
    render(<ConnectAgentDialog projectId="p1" projectName="" onClose={() => undefined} />);
    expect(commands()[0]).toBe(`npx @vostrel/sdk --username YOUR_USERNAME --password 'YOUR_PASSWORD' --agent-name "MyAgent-agent" --claude-cli --projects "p1"`);
    expect(screen.queryByText('Working with a team?')).toBeNull();
  });

  it('offers "Invite teammates" only to a project admin, who alone has the invite bar', () => {
    useContactsStore.getState().upsertContact({ ...contactFromProject({ id: 'p3', name: 'Docs' }), role: 'member' });
    render(<ConnectAgentDialog projectId="p3" projectName="Docs" onClose={() => undefined} onInviteTeammates={vi.fn()} />);
    expect(screen.queryByRole('button', { name: 'Invite teammates →' })).toBeNull();
  });

  it('on the desktop the Desktop App card leads to where the project’s agent is registered, not to a download', async () => {
    const m = await asDesktop(fakeIpc(), async () => ({
      dialog: await import('./ConnectAgentDialog'),
      auth: await import('@/features/auth'),
    }));
    m.auth.useAuthStore.getState().setAuth('tok', 'u1', 'ann');
    const register = vi.fn();
    const close = vi.fn();
    render(<m.dialog.ConnectAgentDialog projectId="p1" projectName="Site" onClose={close} onRegisterHere={register} />);
    expect(screen.getByText('Already installed — register this project on this machine.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Download for your platform →' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Register agent on this machine →' }));
    expect(register).toHaveBeenCalledWith('p1', 'Site');
    expect(close).toHaveBeenCalled();
  });

  it('the headless section shows the Anthropic key command for the project', () => {
    useContactsStore.getState().upsertContact(contactFromProject({ id: 'p2', name: 'Docs site' }));
    render(<HeadlessAgentCommand projectId="p2" />);
    expect(blockTexts(screen.getByRole('region', { name: 'Connect Headless Agent' })).find((t) => t.startsWith('npx'))).toBe(
      `npx @vostrel/sdk --username ann --password 'YOUR_PASSWORD' --agent-name "Docs-site-agent" --anthropic-key 'YOUR_API_KEY' --projects "p2"`,
    );
  });
});
