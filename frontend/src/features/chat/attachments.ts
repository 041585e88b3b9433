// Attachments: presigned uploads straight to object storage, the service's records of
// them, and downloads through the service's redirecting download path.
import type { AttachmentInfo } from './messagesStore';
import { currentSession, NotSignedInError, path, send, service, unwrap } from '@/lib/http';
import { isObject } from '@/lib/json';
import { logger } from '@/lib/log';

const log = logger('attachmentApi');

export const MAX_ATTACHMENT_BYTES = 50 * 1024 * 1024;
export const TEXT_CUT_CHARS = 100 * 1024;

const TEXT_MIME_TYPES = new Set([
  'application/json',
  'application/xml',
  'application/javascript',
  'application/typescript',
  'application/x-yaml',
  'application/toml',
]);

const TEXT_EXTENSIONS = new Set(
  (
    'txt ts tsx js jsx py json md log csv yaml yml toml rs go java html css xml sql sh bash zsh env ' +
    'cfg ini conf diff patch c cpp h hpp rb php swift kt'
  ).split(' '),
);

export function isImage(mimeType: string): boolean {
  return mimeType.startsWith('image/') && !mimeType.includes('svg');
}

export function isTextByMime(mimeType: string): boolean {
  return mimeType.startsWith('text/') || TEXT_MIME_TYPES.has(mimeType);
}

export function isTextByName(filename: string): boolean {
  const dot = filename.lastIndexOf('.');
  return TEXT_EXTENSIONS.has((dot < 0 ? filename : filename.slice(dot + 1)).toLowerCase());
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Null when the file may be attached, else the reason it may not. */
export function checkSize(file: { size: number }): string | null {
  if (file.size <= MAX_ATTACHMENT_BYTES) return null;
  return `File too large: ${(file.size / (1024 * 1024)).toFixed(1)}MB (max 50MB)`;
}

export function cutText(text: string, limit = TEXT_CUT_CHARS): string {
  return text.length > limit ? `${text.slice(0, limit)}\n... (truncated)` : text;
}

const join = (base: string, p: string) => base.replace(/\/+$/, '') + p;

export interface UploadResult {
  blobUrl: string;
  contentType: string;
  size: number;
}

function putWithProgress(url: string, file: Blob, contentType: string, onProgress?: (percent: number) => void): Promise<number> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('PUT', url);
    xhr.setRequestHeader('Content-Type', contentType);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress?.((e.loaded / e.total) * 100);
    };
    xhr.onload = () => resolve(xhr.status);
    xhr.onerror = () => reject(new Error('Upload failed (network error)'));
    xhr.onabort = () => reject(new Error('Upload failed (network error)'));
    xhr.send(file);
  });
}

export async function uploadFile(
  projectId: string,
  file: File,
  onProgress?: (percent: number) => void,
): Promise<UploadResult> {
  const contentType = file.type || 'application/octet-stream';
  const session = currentSession();
  if (!session) throw new NotSignedInError();
  // The service reads the session token from the body here, not from a header.
  const res = await send(session.baseUrl, path`/api/projects/${projectId}/attachments/upload`, {
    method: 'POST',
    body: { token: session.token, filename: file.name, contentType, fileSize: file.size },
  });
  if (!res.ok) throw new Error(`Failed to create upload URL (${res.status})`);
  const body = (isObject(res.json) ? res.json : null) as Record<string, unknown> | null;
  const data = (body && typeof body.data === 'object' && body.data ? body.data : body) as Record<string, unknown> | null;
  const uploadUrl = data?.uploadUrl ?? body?.uploadUrl;
  const key = data?.key ?? body?.key;
  if (typeof uploadUrl !== 'string' || typeof key !== 'string' || !uploadUrl || !key) {
    throw new Error('Upload URL response missing uploadUrl/key');
  }
  const status = await putWithProgress(uploadUrl, file, contentType, onProgress);
  if (status < 200 || status > 299) throw new Error(`Upload failed (${status})`);
  return { blobUrl: key, contentType, size: file.size };
}

export async function createAttachmentRecord(projectId: string, record: Omit<AttachmentInfo, 'id'>): Promise<AttachmentInfo | null> {
  const res = await service.send(path`/api/projects/${projectId}/attachments`, { method: 'POST', body: record });
  if (!res.ok) return null;
  return unwrap<AttachmentInfo>(res.json ?? null) ?? null;
}

/** Links uploaded attachments to the sent message; nobody waits and nothing reports. */
export function linkAttachments(projectId: string, ids: readonly string[], messageId: string): void {
  for (const id of ids) {
    service.send(path`/api/projects/${projectId}/attachments/${id}`, { method: 'PATCH', body: { messageId } }).catch((e: unknown) => log.warn('linkAttachment failed:', e));
  }
}

export function downloadUrl(baseUrl: string, attachmentId: string): string {
  return join(baseUrl, path`/api/attachments/${attachmentId}/download`);
}

export async function fetchAttachment(attachmentId: string): Promise<Blob | null> {
  try {
    const res = await service.download(path`/api/attachments/${attachmentId}/download`);
    return res.ok ? await res.blob() : null;
  } catch {
    return null;
  }
}

export async function fetchTextContent(
  attachmentId: string,
  mimeType: string,
  filename: string,
  limit = TEXT_CUT_CHARS,
): Promise<string | null> {
  if (!isTextByMime(mimeType) && !isTextByName(filename)) return null;
  try {
    const res = await service.download(path`/api/attachments/${attachmentId}/download`);
    if (!res.ok) return null;
    return cutText(await res.text(), limit);
  } catch {
    return null;
  }
}
