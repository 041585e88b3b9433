import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startServer, type Handler, type TestServer } from '@/test/server';
import { heldAnswer, type HeldAnswer } from '@/test/heldAnswer';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { ClientKeysDialog, savedText } from './ClientKeysDialog';

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

let held: HeldAnswer;
beforeEach(() => {
  held = heldAnswer();
  routes['PATCH /api/projects/p1/credentials'] = held.handler;
  useAuthStore.getState().setAuth('tok', 'u1', 'ann');
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
});
afterEach(() => {
  held.abandon();
  vi.restoreAllMocks();
});

const open = (onClose = vi.fn()) => {
  render(<ClientKeysDialog client={{ projectId: 'p1', projectName: 'Acme Corp' }} onClose={onClose} />);
  return within(screen.getByTestId('client-keys'));
};
const buttons = () => screen.getAllByRole('button');

describe('the client API keys dialog while a request runs', () => {
  it('a save disables every button, the close one and Show/Hide included, and keeps the dialog open', async () => {
    const closed = vi.fn();
    const dialog = open(closed);
    fireEvent.change(dialog.getByLabelText('Anthropic API key'), { target: { value: 'sk-ant-1' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Save keys' }));
    await held.arrived;
    expect(dialog.getByRole('button', { name: 'Saving...' })).toBeDisabled();
    for (const b of buttons()) expect(b).toBeDisabled();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(closed).not.toHaveBeenCalled();
    await held.release(200, { updated: ['anthropic'] });
    expect(await dialog.findByText('Saved: anthropic. Values are encrypted at rest.')).toBeInTheDocument();
    expect(dialog.getByRole('button', { name: 'Save keys' })).toBeEnabled();
  });

  it('a clear is not a save: the save button keeps its label while everything waits', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const dialog = open();
    fireEvent.click(dialog.getAllByRole('button', { name: 'Clear stored key' })[0]!);
    await held.arrived;
    expect(dialog.queryByRole('button', { name: 'Saving...' })).toBeNull();
    expect(dialog.getByRole('button', { name: 'Save keys' })).toBeDisabled();
    for (const b of buttons()) expect(b).toBeDisabled();
    await held.release(200, { updated: ['anthropic'] });
    expect(await dialog.findByText('Cleared Anthropic API key.')).toBeInTheDocument();
    await waitFor(() => expect(dialog.getByRole('button', { name: 'Save keys' })).toBeEnabled());
  });
});

describe('the saved line', () => {
  it.each([
    [['anthropic', 'custom'], 'Saved: anthropic, custom. Values are encrypted at rest.'],
    [[], 'Saved. Values are encrypted at rest.'],
  ])('%j reads %j', (updated, text) => expect(savedText(updated)).toBe(text));

  it('an answer without `updated` shows no empty list', async () => {
    const dialog = open();
    fireEvent.change(dialog.getByLabelText('Anthropic API key'), { target: { value: 'sk-ant-1' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Save keys' }));
    await held.release(200, {});
    expect(await dialog.findByText('Saved. Values are encrypted at rest.')).toBeInTheDocument();
  });
});
