// The composer's attachments from the moment a file is picked, pasted or dropped until
// the message that carries it is sent: the chips, their image previews, the uploads and
// attachment records made on send, and forgetting exactly the chips a send took.
import { useEffect, useMemo, useRef, useState } from 'react';
import { checkSize, createAttachmentRecord, uploadFile } from './attachments';
import { currentSession } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import type { AttachmentInfo } from './messagesStore';

export interface PendingFile {
  id: string;
  file: File;
  filename: string;
  mimeType: string;
  fileSize: number;
  progress: number;
  status: 'uploading' | 'uploaded' | 'error';
  error?: string;
  blobUrl?: string;
  attachment?: AttachmentInfo;
}

let pendingCounter = 0;

export function pendingFromFile(file: File): PendingFile {
  const tooLarge = checkSize(file);
  return {
    id: `pending-${++pendingCounter}`,
    file,
    filename: file.name,
    mimeType: file.type || 'application/octet-stream',
    fileSize: file.size,
    progress: 0,
    status: tooLarge ? 'error' : 'uploading',
    ...(tooLarge ? { error: tooLarge } : {}),
  };
}

export function useUploadPipeline(projectId: string) {
  const [files, setFiles] = useState<PendingFile[]>([]);
  const [uploading, setUploading] = useState(false);
  // A send reads the chips as they are when it starts, not as its render saw them.
  const filesRef = useRef(files);
  filesRef.current = files;

  const previews = useMemo(() => new Map<string, string>(), []);
  useEffect(() => () => previews.forEach((u) => URL.revokeObjectURL(u)), [previews]);
  const dropPreview = (id: string) => {
    const url = previews.get(id);
    if (url) URL.revokeObjectURL(url);
    previews.delete(id);
  };

  const previewOf = (f: PendingFile) => {
    let url = previews.get(f.id);
    if (!url) {
      url = URL.createObjectURL(f.file);
      previews.set(f.id, url);
    }
    return url;
  };

  const addFiles = (list: Iterable<File>) => {
    const added = [...list].map(pendingFromFile);
    if (added.length) setFiles((f) => [...f, ...added]);
  };

  const patchFile = (id: string, patch: Partial<PendingFile>) =>
    setFiles((list) => list.map((f) => (f.id === id ? { ...f, ...patch } : f)));

  const removeFile = (id: string) => {
    dropPreview(id);
    setFiles((list) => list.filter((f) => f.id !== id));
  };

  /** Forgets the chips one send took; files added while it ran stay for the next one. */
  const forget = (sent: readonly PendingFile[]) => {
    const ids = new Set(sent.map((f) => f.id));
    for (const id of ids) dropPreview(id);
    setFiles((list) => list.filter((f) => !ids.has(f.id)));
  };

  const uploadOne = async (f: PendingFile): Promise<AttachmentInfo | null> => {
    try {
      const up = await uploadFile(projectId, f.file, (p) => patchFile(f.id, { progress: p }));
      const record = await createAttachmentRecord(projectId, {
        filename: f.filename,
        mimeType: f.mimeType,
        fileSize: f.fileSize,
        blobUrl: up.blobUrl,
      });
      if (!record) throw new Error('Failed to persist');
      patchFile(f.id, { status: 'uploaded', progress: 100, blobUrl: up.blobUrl, attachment: record });
      return record;
    } catch (e) {
      patchFile(f.id, { status: 'error', error: errorText(e) });
      return null;
    }
  };

  /**
   * The attachments of a send over `chips`: those uploaded before, and the waiting ones
   * uploaded now. Null when the send must stop: no session to upload with (the composer
   * must not stay locked in "uploading"), or every waiting upload failed.
   */
  const attachmentsFor = async (chips: readonly PendingFile[]): Promise<AttachmentInfo[] | null> => {
    const attachments = chips.filter((f) => f.status === 'uploaded' && f.attachment).map((f) => f.attachment!);
    const waiting = chips.filter((f) => f.status === 'uploading');
    if (!waiting.length) return attachments;
    if (!currentSession()) return null;
    setUploading(true);
    const fresh = (await Promise.all(waiting.map(uploadOne))).filter((r): r is AttachmentInfo => r !== null);
    setUploading(false);
    return fresh.length ? [...attachments, ...fresh] : null;
  };

  return { files, filesRef, uploading, previewOf, addFiles, removeFile, forget, attachmentsFor };
}
