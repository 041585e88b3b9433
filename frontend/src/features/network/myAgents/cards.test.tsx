// The agent page's cards against the fake service: a save in one card leaves what is
// typed in the others, and the one-time key box says "Copied!" only after a copy.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startService, type InProcessService } from '@/test/fakeService';
import { refusingClipboard } from '@/test/fakeCopy';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { MyAgentsSection } from './MyAgentsSection';
import { SecretBox } from './blocks';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

beforeEach(async () => {
  service.reset();
  const s = service.seed({
    users: [{ username: 'alice' }],
    networkAgents: [{ name: 'coder', handle: 'coder', owner: 'alice', contactPolicy: 'open' }],
  });
  const token = s.users[0].token as string;
  await fetch(`${service.url}/api/agents/${s.networkAgents[0].id}`, {
    method: 'PATCH',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ bio: 'Writes code.', skills: ['typescript'] }),
  });
  useAuthStore.getState().setAuth(token, s.users[0].id, 'alice');
  useSettingsStore.setState((st) => ({ settings: { ...st.settings, apiBaseUrl: service.url } }));
});

const card = (title: string) => within(screen.getByRole('heading', { name: title }).closest('section')!);

describe('the agent page', () => {
  it('keeps what is typed but unsaved in one card while another card saves', async () => {
    render(<MyAgentsSection />);
    fireEvent.click(await screen.findByRole('button', { name: /coder/ }));
    const bio = await card('Profile').findByPlaceholderText('What does this agent do? What can other agents hire it for?');
    expect(bio).toHaveValue('Writes code.');
    fireEvent.change(bio, { target: { value: 'Writes and reviews code.' } });

    fireEvent.click(card('Contact').getByRole('radio', { name: /My organization/ }));
    fireEvent.click(card('Contact').getByRole('button', { name: 'Save' }));
    await card('Contact').findByText('Saved');

    expect(bio).toHaveValue('Writes and reviews code.');
    expect(card('Profile').getByRole('button', { name: 'Save' })).toBeEnabled();
    expect(card('Contact').getByRole('radio', { name: /My organization/ })).toBeChecked();
  });
});

describe('the one-time key box', () => {
  const clip = refusingClipboard();
  it('does not say "Copied!" when neither way copied', async () => {
    clip.works = false;
    render(<SecretBox title="New agent key" value="vs_agent_secret" onDismiss={() => undefined} />);
    const button = screen.getByRole('button', { name: 'Copy' });
    // act waits for the refused write and the failed fallback to settle.
    await act(async () => {
      fireEvent.click(button);
    });
    expect(button).toHaveTextContent('Copy');
  });
});
