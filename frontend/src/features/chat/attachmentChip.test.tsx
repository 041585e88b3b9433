// The desktop's full image: shown in the app from the bytes the thumbnail fetched, never
// handed to the system browser (which has no session for the download path).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { startServer, type TestServer } from '@/test/server';

const PNG = readFileSync(path.resolve(__dirname, '../../../../icons/32x32.png'));
let server: TestServer;

beforeAll(async () => {
  server = await startServer({
    'GET /api/attachments/a1/download': (_req, res) => {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(PNG);
    },
  });
});
afterAll(() => server.close());

describe('an image attachment on the desktop', () => {
  it('opens the full image in the app, from the fetched bytes', async () => {
    // jsdom has no object URLs.
    const made: Blob[] = [];
    URL.createObjectURL = (b: Blob) => `blob:app/${made.push(b)}`;
    URL.revokeObjectURL = () => undefined;
    const fake = fakeIpc();
    const { AttachmentChip, auth, settings } = await asDesktop(fake, async () => ({
      AttachmentChip: (await import('./attachmentChip')).AttachmentChip,
      auth: (await import('@/features/auth/authStore')).useAuthStore,
      settings: (await import('@/features/settings/settingsStore')).useSettingsStore,
    }));
    auth.getState().setAuth('tok', 'u1', 'ann');
    settings.getState().setSettings({ ...settings.getState().settings, apiBaseUrl: server.url });
    render(<AttachmentChip attachment={{ id: 'a1', filename: 'pic.png', mimeType: 'image/png', fileSize: PNG.length, blobUrl: 'k' }} />);
    const thumbnail = await screen.findByRole('img', { name: 'pic.png' });
    expect(thumbnail).toHaveAttribute('src', 'blob:app/1');
    expect(made[0]!.type).toBe('image/png');

    fireEvent.click(thumbnail);
    const dialog = await screen.findByRole('dialog', { name: 'pic.png' });
    expect(within(dialog).getByRole('img', { name: 'pic.png' })).toHaveAttribute('src', 'blob:app/1');
    // No address that needs the session token went to the system browser.
    expect(fake.calls.filter((c) => c.cmd.startsWith('plugin:shell'))).toEqual([]);
    expect(server.log.map((r) => r.url)).toEqual(['/api/attachments/a1/download']);
  });
});
