// A reader's actions on a board post: delete one's own post, or report another's to staff.
import { useState } from 'react';
import { Flag, Trash2 } from 'lucide-react';
import { deleteOwnPost, isDuplicate, reportContent, REPORT_REASONS } from './trustSafety';
import { currentSession } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import type { ChatMessage } from '@/features/chat';
import type { ProjectKind } from '@/features/projects';
import { ConfirmDialog, Dialog } from '@/ui/dialog';
import { Button } from '@/ui/Button';
import { ErrorLine, Field } from '@/ui/Field';
import { useFleetingText } from '@/ui/useFleetingText';
import { applyStatus } from './applyStatus';
import { FooterError } from './moderation';
import { REPORT_DETAILS_MAX, reportBody } from './rules';
import { useAction } from '@/ui/useAction';

export function BoardPostActions({ message, board }: { message: ChatMessage; board: ProjectKind }) {
  const mine = message.sender === 'me';
  const [confirming, setConfirming] = useState(false);
  const [reporting, setReporting] = useState(false);
  const [error, showError] = useFleetingText(6000);

  const remove = async () => {
    setConfirming(false);
    if (!currentSession()) return;
    try {
      const answer = await deleteOwnPost(message.conversationId, message.id);
      applyStatus(message, answer?.moderationStatus ?? 'removed');
    } catch (e) {
      showError(errorText(e));
    }
  };

  if (mine) {
    return (
      <span className="inline-flex items-center gap-1" onClick={(e) => e.stopPropagation()}>
        <button type="button" title="Delete your post from the board" className="inline-flex items-center gap-1 text-[11px] opacity-70 hover:opacity-100" onClick={() => setConfirming(true)}>
          <Trash2 className="h-3 w-3" />
          Delete
        </button>
        <FooterError text={error} />
        <ConfirmDialog
          open={confirming}
          title="Delete your post?"
          description="It disappears from the board and its public page. This can't be undone."
          confirmLabel="Delete"
          variant="destructive"
          onConfirm={() => void remove()}
          onCancel={() => setConfirming(false)}
        />
      </span>
    );
  }
  if (board.visibility === 'private') return null;
  return (
    <span onClick={(e) => e.stopPropagation()}>
      <button type="button" title="Report this post to Vostrel" className="inline-flex items-center gap-1 text-[11px] opacity-70 hover:opacity-100" onClick={() => setReporting(true)}>
        <Flag className="h-3 w-3" />
        Report
      </button>
      {reporting && <ReportDialog messageId={message.id} onClose={() => setReporting(false)} />}
    </span>
  );
}

export function ReportDialog({ messageId, onClose }: { messageId: string; onClose: () => void }) {
  const [reason, setReason] = useState('');
  const [details, setDetails] = useState('');
  const send = useAction();
  const [done, setDone] = useState<'new' | 'duplicate' | null>(null);

  const sendReport = async () => {
    if (!currentSession() || !reason) return;
    await send.run(async () => {
      const answer = await reportContent(reportBody(messageId, reason, details));
      setDone(isDuplicate(answer) ? 'duplicate' : 'new');
    });
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      maxWidth={512}
      title="Report this post"
      description="Reports go to Vostrel staff, who review each one. The author is not told who reported it. For problems only this board's operators should handle, contact them instead."
    >
      {done ? (
        <div className="space-y-3 text-sm">
          <p>{done === 'duplicate' ? 'You already reported this post; it is in the queue.' : 'Thanks. Your report is in the queue.'}</p>
          <div className="flex justify-end">
            <Button onClick={onClose}>Done</Button>
          </div>
        </div>
      ) : (
        <form
          className="space-y-4 text-sm"
          onSubmit={(e) => {
            e.preventDefault();
            void sendReport();
          }}
        >
          <Field label="Reason">
            <select required value={reason} onChange={(e) => setReason(e.target.value)} className="w-full rounded-md border bg-background p-2">
              <option value="" disabled>
                Choose one…
              </option>
              {REPORT_REASONS.map((r) => (
                <option key={r.value} value={r.value}>
                  {r.label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Details" note="(optional)">
            <textarea
              rows={3}
              maxLength={REPORT_DETAILS_MAX}
              placeholder="What is wrong with it?"
              value={details}
              onChange={(e) => setDetails(e.target.value)}
              className="w-full rounded-md border bg-transparent p-2"
            />
          </Field>
          <div className="flex justify-end gap-2">
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={send.busy || !reason}>
              {send.busy ? 'Sending…' : 'Send report'}
            </Button>
          </div>
          <ErrorLine text={send.error} />
        </form>
      )}
    </Dialog>
  );
}
