// The attachments client against the fake service: presigned upload, record, link,
// and downloads through the redirecting download path.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startService, type InProcessService } from '@/test/fakeService';
import { createAttachmentRecord, fetchAttachment, fetchTextContent, uploadFile } from './attachments';
import { signInAt } from '@/test/session';

let service: InProcessService;
let token: string;
let projectId: string;

beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());
beforeEach(() => {
  service.reset();
  const seeded = service.seed({ users: [{ username: 'alice' }], projects: [{ name: 'Site', owner: 'alice' }] });
  token = seeded.users[0].token;
  projectId = seeded.projects[0].id;
  signInAt(service.url, token);
});

describe('uploadFile', () => {
  it('uploads to the handed-out address, reporting progress, and records the file', async () => {
    const progress: number[] = [];
    const file = new File(['# notes\n'], 'notes.md', { type: 'text/markdown' });
    const up = await uploadFile(projectId, file, (p) => progress.push(p));
    expect(up).toEqual({ blobUrl: expect.stringContaining(projectId), contentType: 'text/markdown', size: 8 });
    expect(progress.every((p) => p >= 0 && p <= 100)).toBe(true);
    const record = await createAttachmentRecord(projectId, { filename: 'notes.md', mimeType: 'text/markdown', fileSize: 8, blobUrl: up.blobUrl });
    expect(record).toMatchObject({ id: expect.any(String), filename: 'notes.md' });
    expect(await fetchTextContent(record!.id, 'text/markdown', 'notes.md')).toBe('# notes\n');
    expect(await (await fetchAttachment(record!.id))!.text()).toBe('# notes\n');
  });

  it('sends a file without a type as application/octet-stream', async () => {
    const up = await uploadFile(projectId, new File(['x'], 'blob'));
    expect(up.contentType).toBe('application/octet-stream');
  });

  it('takes uploadUrl and key from the top level of the answer too', async () => {
    const key = 'top/level';
    service.faults.add({
      method: 'POST',
      path: '/api/projects/:id/attachments/upload',
      status: 200,
      body: 'json',
      json: { uploadUrl: `${service.url}/api/nowhere`, key },
      times: 1,
    });
    await expect(uploadFile(projectId, new File(['x'], 'a.txt'))).rejects.toThrow('Upload failed (404)');
  });

  it.each([
    [{ status: 500 }, 'Failed to create upload URL (500)'],
    [{ status: 200, body: 'json', json: { data: { key: 'k' } } }, 'Upload URL response missing uploadUrl/key'],
  ])('fails on an upload answer %j', async (fault, message) => {
    service.faults.add({ method: 'POST', path: '/api/projects/:id/attachments/upload', times: 1, ...fault });
    await expect(uploadFile(projectId, new File(['x'], 'a.txt'))).rejects.toThrow(message);
  });
});

describe('downloads', () => {
  it('give null, never an error, for refused, missing and non-text files', async () => {
    expect(await fetchAttachment('missing')).toBeNull();
    expect(await fetchTextContent('missing', 'text/plain', 'a.txt')).toBeNull();
    expect(await fetchTextContent('any', 'image/png', 'a.png')).toBeNull();
    expect(await createAttachmentRecord(projectId, { filename: 'a', mimeType: 'text/plain', fileSize: 1, blobUrl: 'never-uploaded' })).toBeNull();
    signInAt('http://127.0.0.1:1', token);
    expect(await fetchAttachment('x')).toBeNull();
  });
});
