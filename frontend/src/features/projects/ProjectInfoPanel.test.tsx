import { act, render, screen } from '@testing-library/react';
import userEventLib from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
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
afterEach(() => vi.useRealTimers());

describe('adding a member from the invite bar', () => {
  it('clears the result after 3 seconds, a refusal as well as a success', async () => {
    // The requests go to a real server, so the clock still runs on its own; the
    // 3 seconds are then stepped through rather than waited for.
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const user = userEventLib.setup({ delay: null, advanceTimers: vi.advanceTimersByTime });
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
      // Shown for its 3 seconds (less the moments it took to notice it), not cleared at once.
      act(() => vi.advanceTimersByTime(ADD_RESULT_MS - 500));
      expect(screen.getByText(text!)).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(500));
      expect(screen.queryByText(text!)).toBeNull();
    }
    // A refusal keeps what was typed; a success empties the field.
    expect(field).toHaveValue('');
  });
});
