import { render, screen, waitForElementToBeRemoved } from '@testing-library/react';
import userEventLib from '@testing-library/user-event';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { json, startServer, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { InviteBar } from './InviteBar';
import { ADD_RESULT_MS } from './useAddMember';

let server: TestServer;
let answers: Array<[number, unknown]> = [];

beforeAll(async () => {
  server = await startServer({
    'POST /api/projects/p1/members': (_req, res) => {
      const [status, body] = answers.shift()!;
      json(res, status, body);
    },
  });
});
afterAll(() => server.close());

describe('adding a member from the invite bar', () => {
  it('clears the result after 3 seconds, a refusal as well as a success', async () => {
    // Real time: the requests go to a real server, whose client needs the real timers.
    const user = userEventLib.setup({ delay: null });
    useAuthStore.setState({ token: 't', userId: 'u1', username: 'alice' });
    useSettingsStore.getState().setSettings({ ...useSettingsStore.getState().settings, apiBaseUrl: server.url });
    answers = [
      [404, { error: { code: 'NOT_FOUND', message: 'No user named nobody.' } }],
      [201, { member: { userId: 'u2', username: 'bob', role: 'member' } }],
    ];
    render(<InviteBar projectId="p1" onClose={() => undefined} />);
    const field = screen.getByPlaceholderText('Invite by username...');

    for (const [name, text] of [
      ['nobody', 'No user named nobody.'],
      ['bob', 'Added bob'],
    ]) {
      await user.clear(field);
      await user.type(field, `${name}{Enter}`);
      await screen.findByText(text!);
      const shown = Date.now();
      await waitForElementToBeRemoved(() => screen.queryByText(text!), { timeout: ADD_RESULT_MS + 3000 });
      // Shown for its 3 seconds (less the time it took to notice it), not cleared at once.
      expect(Date.now() - shown).toBeGreaterThan(ADD_RESULT_MS - 1000);
    }
    // A refusal keeps what was typed; a success empties the field.
    expect(field).toHaveValue('');
  });
});
