// Attachments: presigned upload addresses, a stand-in object store behind them,
// the service's attachment records and the download path that redirects to storage.
import { randomBytes, randomUUID } from 'node:crypto';
import type { Model } from '../model.ts';
import { HttpError, envelope, fail, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { bodyObject, notFound, requireUser, textField } from '../session.ts';
import { visibleProject } from './projects.ts';

export const MAX_ATTACHMENT_BYTES = 50 * 1024 * 1024;

interface Upload {
  projectId: string;
  userId: string;
  contentType: string;
  body: Buffer | null;
}

export interface Attachment {
  id: string;
  projectId: string;
  filename: string;
  mimeType: string;
  fileSize: number;
  blobUrl: string;
  messageId: string | null;
  createdBy: string;
  createdAt: string;
}

const uploadsOf = (model: Model) => model.slot('uploads', () => new Map<string, Upload>());
export const attachmentsOf = (model: Model) => model.slot('attachments', () => new Map<string, Attachment>());

const storageUrl = (model: Model, key: string) => `${model.config.baseUrl}/__storage/${key}`;

export function register(router: Router, model: Model): void {
  router.post('/api/projects/:projectId/attachments/upload', (ctx) => {
    // The session token travels in the body on this route.
    const body = bodyObject(ctx);
    const user = requireUser(model, { ...ctx, token: typeof body.token === 'string' ? body.token : null });
    const project = visibleProject(model, ctx, user);
    const filename = textField(body, 'filename', 'File name')!;
    const contentType = textField(body, 'contentType', 'Content type')!;
    const fileSize = body.fileSize;
    if (typeof fileSize !== 'number' || !Number.isInteger(fileSize) || fileSize < 0) {
      throw validationError([{ path: ['fileSize'], message: 'File size must be a whole number of bytes.' }]);
    }
    if (fileSize > MAX_ATTACHMENT_BYTES) throw new HttpError(fail(413, 'FILE_TOO_LARGE', 'Files are at most 50 MB.'));
    const key = `${project.id}/${randomBytes(8).toString('hex')}/${encodeURIComponent(filename)}`;
    uploadsOf(model).set(key, { projectId: project.id, userId: user.id, contentType, body: null });
    return envelope({ uploadUrl: storageUrl(model, key), key });
  });

  router.put('/__storage/*', (ctx) => {
    const upload = uploadsOf(model).get(ctx.params['*']);
    if (!upload) throw notFound('No upload was prepared for this address.');
    upload.body = ctx.rawBytes;
    upload.contentType = String(ctx.headers['content-type'] ?? upload.contentType);
    return { status: 200 };
  });

  router.get('/__storage/*', (ctx) => {
    const upload = uploadsOf(model).get(ctx.params['*']);
    if (!upload?.body) throw notFound('No such object.');
    return { status: 200, bytes: upload.body, contentType: upload.contentType };
  });

  router.post('/api/projects/:projectId/attachments', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const body = bodyObject(ctx);
    const blobUrl = textField(body, 'blobUrl', 'Storage key')!;
    const upload = uploadsOf(model).get(blobUrl);
    if (!upload || upload.projectId !== project.id || !upload.body) {
      throw validationError([{ path: ['blobUrl'], message: 'Nothing was uploaded under this key for the project.' }]);
    }
    const attachment: Attachment = {
      id: randomUUID(),
      projectId: project.id,
      filename: textField(body, 'filename', 'File name')!,
      mimeType: textField(body, 'mimeType', 'MIME type')!,
      fileSize: typeof body.fileSize === 'number' ? body.fileSize : upload.body.length,
      blobUrl,
      messageId: null,
      createdBy: user.id,
      createdAt: new Date().toISOString(),
    };
    attachmentsOf(model).set(attachment.id, attachment);
    return envelope(attachment, {}, 201);
  });

  router.patch('/api/projects/:projectId/attachments/:id', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const attachment = attachmentsOf(model).get(ctx.params.id);
    if (!attachment || attachment.projectId !== project.id) throw notFound('Attachment not found.');
    attachment.messageId = textField(bodyObject(ctx), 'messageId', 'Message id')!;
    return envelope(attachment);
  });

  router.get('/api/attachments/:id/download', (ctx) => {
    const user = requireUser(model, ctx);
    const attachment = attachmentsOf(model).get(ctx.params.id);
    if (!attachment) throw notFound('Attachment not found.');
    visibleProject(model, { ...ctx, params: { projectId: attachment.projectId } }, user);
    return { status: 302, headers: { Location: storageUrl(model, attachment.blobUrl) } };
  });
}

/** Test helper: an attachment with content, as if a member had uploaded it. */
export function seedAttachment(
  model: Model,
  projectId: string,
  userId: string,
  filename: string,
  mimeType: string,
  content: string | Buffer,
): Attachment {
  const key = `${projectId}/${randomUUID()}/${encodeURIComponent(filename)}`;
  uploadsOf(model).set(key, { projectId, userId, contentType: mimeType, body: Buffer.from(content) });
  const attachment: Attachment = {
    id: randomUUID(),
    projectId,
    filename,
    mimeType,
    fileSize: Buffer.byteLength(content),
    blobUrl: key,
    messageId: null,
    createdBy: userId,
    createdAt: new Date().toISOString(),
  };
  attachmentsOf(model).set(attachment.id, attachment);
  return attachment;
}
