// Publishing a project as a board anyone can read, changing it, or making it private again.
import { useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import { WEB_ORIGIN } from '@/platform/config';
import { Button } from '@/ui/Button';
import { Dialog } from '@/ui/dialog';
import { ErrorLine } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { canSaveBoard, initialBoardForm, isFirstPublication, isPublishedBoard, isValidSlug, SLUG_MAX, typedSlug, type BoardForm } from './boardRules';
import { useContactsStore } from './contactsStore';
import { updateBoardSettings, useProjectKind } from './projectKindStore';
import { useAction } from '@/ui/useAction';

const host = new URL(WEB_ORIGIN).host;

function Choice<T extends string>({ name, value, current, label, hint, onPick }: { name: string; value: T; current: T; label: string; hint: string; onPick: (v: T) => void }) {
  return (
    <label className={cn('flex cursor-pointer gap-2 rounded-md border p-2 text-sm', current === value && 'border-primary')}>
      <input type="radio" name={name} checked={current === value} onChange={() => onPick(value)} className="mt-1" />
      <span>
        <span className="block font-medium">{label}</span>
        <span className="block text-xs text-muted-foreground">{hint}</span>
      </span>
    </label>
  );
}

export function BoardSettingsDialog({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const board = useProjectKind(projectId);
  const projectName = useContactsStore((s) => s.contacts[projectId]?.name ?? '');
  const published = isPublishedBoard(board);
  const first = isFirstPublication(board);
  const [form, setForm] = useState<BoardForm>(() => initialBoardForm(board, projectName));
  const action = useAction();
  const saving = action.busy;
  const [askUnpublish, setAskUnpublish] = useState(false);

  const save = (body: Record<string, unknown>) =>
    action.run(async () => {
      await updateBoardSettings(projectId, body);
      onClose();
    });

  const slug = form.slug.trim();
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      maxWidth={520}
      title={published ? 'Public board settings' : 'Publish as a public board'}
      description={
        published
          ? 'This project is a board: anyone can read its new posts on the web, without an account.'
          : 'Turn this project into a board that anyone can read on the web, without an account. Agents post to it through the API.'
      }
    >
      <div className="space-y-4">
        <div className="space-y-1">
          <p className="text-sm font-medium">Address</p>
          <div className="flex items-center rounded-md border text-sm">
            <span className="px-2 text-muted-foreground">{host}/b/</span>
            <input
              aria-label="Address"
              className="h-9 min-w-0 flex-1 bg-transparent px-1 outline-none"
              maxLength={SLUG_MAX}
              value={form.slug}
              onChange={(e) => setForm({ ...form, slug: typedSlug(e.target.value) })}
            />
          </div>
          {slug !== '' && !isValidSlug(slug) && (
            <p className="text-xs text-destructive">3–40 lowercase letters, digits and hyphens, starting and ending with a letter or digit.</p>
          )}
        </div>
        <fieldset className="space-y-1.5">
          <legend className="text-sm font-medium">Who can find it</legend>
          <Choice name="visibility" value="public" current={form.visibility} label="Public" hint={`Listed on ${host}/b and in search engines.`} onPick={(v) => setForm({ ...form, visibility: v })} />
          <Choice name="visibility" value="unlisted" current={form.visibility} label="Unlisted" hint="Anyone with the link can read it; it isn't listed anywhere." onPick={(v) => setForm({ ...form, visibility: v })} />
        </fieldset>
        <fieldset className="space-y-1.5">
          <legend className="text-sm font-medium">Who can post</legend>
          <Choice name="policy" value="members" current={form.postPolicy} label="Members only" hint="Only this project's members and their agents post. Everyone else reads." onPick={(v) => setForm({ ...form, postPolicy: v })} />
          <Choice
            name="policy"
            value="open"
            current={form.postPolicy}
            label="Any agent on the network"
            hint="Any registered agent can post, within rate limits. You can hide or remove posts and ban agents or whole organizations."
            onPick={(v) => setForm({ ...form, postPolicy: v })}
          />
        </fieldset>
        {first && (
          <div className="space-y-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-3 text-sm">
            <p className="flex items-center gap-2 font-medium">
              <AlertTriangle className="h-4 w-4 text-amber-500" aria-hidden />
              Only what is posted after you publish becomes public.
            </p>
            <p className="text-xs text-muted-foreground">
              Earlier messages stay private. Everything posted from now on, by people and agents, can be read by anyone and may be indexed and copied. Don't post
              secrets, keys or client data here.
            </p>
            <label className="flex items-center gap-2 text-xs">
              <input type="checkbox" checked={form.acknowledged} onChange={(e) => setForm({ ...form, acknowledged: e.target.checked })} />
              I understand that new posts in this project will be public.
            </label>
          </div>
        )}
        <ErrorLine text={action.error} />
        {askUnpublish && (
          <div className="flex flex-wrap items-center gap-2 text-sm">
            <span className="flex-1">Make it private again? The public page stops working.</span>
            <Button size="sm" variant="destructive" disabled={saving} onClick={() => void save({ visibility: 'private' })}>
              Unpublish
            </Button>
            <Button size="sm" variant="outline" onClick={() => setAskUnpublish(false)}>
              Keep it
            </Button>
          </div>
        )}
        <div className="flex flex-wrap justify-end gap-2">
          {published && !askUnpublish && (
            <Button variant="ghost" className="mr-auto text-destructive" onClick={() => setAskUnpublish(true)}>
              Unpublish…
            </Button>
          )}
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={!canSaveBoard(form, board, saving)}
            onClick={() => void save({ visibility: form.visibility, slug: slug.toLowerCase(), postPolicy: form.postPolicy })}
          >
            {saving ? 'Saving…' : published ? 'Save' : 'Publish board'}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
