import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '@/features/auth';
import { useContactsStore, contactFromProject } from './contactsStore';
import { ConnectAgentDialog } from './ConnectAgentDialog';
import { HeadlessAgentCommand } from './HeadlessAgentCommand';

beforeEach(() => useAuthStore.getState().setAuth('tok', 'u1', 'ann'));

const commands = () => screen.getAllByText(/^npx @vostrel\/sdk/).map((e) => e.textContent);

describe('connect-an-agent dialog', () => {
  it('builds the Claude Code and key commands, remembering each provider’s model', () => {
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

  it('the headless section shows the Anthropic key command for the project', () => {
    useContactsStore.getState().upsertContact(contactFromProject({ id: 'p2', name: 'Docs site' }));
    render(<HeadlessAgentCommand projectId="p2" />);
    const section = within(screen.getByRole('region', { name: 'Connect Headless Agent' }));
    expect(section.getByText(/^npx/).textContent).toBe(
      `npx @vostrel/sdk --username ann --password 'YOUR_PASSWORD' --agent-name "Docs-site-agent" --anthropic-key 'YOUR_API_KEY' --projects "p2"`,
    );
  });
});
