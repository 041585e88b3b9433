// One attachment under a message. A file is only ever shown as what it was checked to
// be: a thumbnail for a checked image type (its blob retyped to that type, so bytes the
// storage served as HTML can never render as a page in the app's origin), a download
// for anything else.
import { useEffect, useState } from 'react';
import { Download, FileText } from 'lucide-react';
import { fetchAttachment, isImage, sizeText } from './attachments';
import { isDesktop } from '@/platform';
import { Dialog } from '@/ui/dialog';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import type { AttachmentInfo } from './messagesStore';
import { cn } from '@/ui/cn';
import { useAction } from '@/ui/useAction';
import { saveBytes } from '@/lib/saveBytes';

export function AttachmentChip({ attachment }: { attachment: AttachmentInfo }) {
  return isImage(attachment.mimeType) ? <ImageChip attachment={attachment} /> : <FileChip attachment={attachment} />;
}

/** The blob as the checked image type, whatever type the storage answered with. */
export function asCheckedImage(blob: Blob, mimeType: string): Blob | null {
  if (!isImage(mimeType)) return null;
  return new Blob([blob], { type: mimeType });
}

function ImageChip({ attachment }: { attachment: AttachmentInfo }) {
  const token = useAuthStore((s) => s.token);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  const [url, setUrl] = useState<string | null>(null);
  const [fullOpen, setFullOpen] = useState(false);

  useEffect(() => {
    if (!token || !baseUrl) return;
    let live = true;
    let made: string | null = null;
    void fetchAttachment(attachment.id).then((blob) => {
      const image = blob && asCheckedImage(blob, attachment.mimeType);
      if (!image) return;
      made = URL.createObjectURL(image);
      if (!live) {
        URL.revokeObjectURL(made);
        return;
      }
      setUrl(made);
    });
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
      setUrl(null);
    };
  }, [token, baseUrl, attachment.id, attachment.mimeType]);

  if (!url) {
    return (
      <div className="flex h-[120px] w-[200px] items-center justify-center rounded-md border text-xs text-muted-foreground">Loading image...</div>
    );
  }
  const openFull = (e: React.MouseEvent) => {
    // The desktop window never navigates, and the system browser has no session for the
    // download path: the full image is shown in the app, from the bytes already fetched.
    if (isDesktop) {
      e.preventDefault();
      setFullOpen(true);
    }
  };
  return (
    <>
      <a href={url} target="_blank" rel="noopener noreferrer" onClick={openFull} className="block">
        {/* A fixed box the picture is cropped to fill, whatever its shape. */}
        <img src={url} alt={attachment.filename} loading="lazy" className="h-[200px] w-[300px] rounded-md object-cover" />
      </a>
      {isDesktop && (
        <Dialog open={fullOpen} onOpenChange={setFullOpen} title={attachment.filename} maxWidth="90vw">
          <img src={url} alt={attachment.filename} className="mx-auto max-h-[75vh] max-w-full object-contain" />
        </Dialog>
      )}
    </>
  );
}

function FileChip({ attachment }: { attachment: AttachmentInfo }) {
  const token = useAuthStore((s) => s.token);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  const downloading = useAction();
  const busy = downloading.busy;

  const download = async () => {
    if (!token || !baseUrl) return;
    await downloading.run(async () => {
      const blob = await fetchAttachment(attachment.id);
      if (!blob) return;
      // Typed as plain bytes: the link only saves the file, it never renders it.
      saveBytes(new Blob([blob], { type: 'application/octet-stream' }), attachment.filename);
    });
  };

  return (
    <button
      type="button"
      onClick={() => void download()}
      className={cn('flex max-w-[280px] items-center gap-2 rounded-md border px-2 py-1.5 text-left text-xs', busy && 'cursor-wait opacity-60')}
    >
      <FileText className="h-4 w-4 shrink-0" />
      <span className="min-w-0 flex-1 truncate">{attachment.filename}</span>
      <span className="shrink-0 text-muted-foreground">{sizeText(attachment.fileSize)}</span>
      <Download className="h-3.5 w-3.5 shrink-0" />
    </button>
  );
}
