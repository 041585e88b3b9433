// The bar under the chat header that invites a member by username.
import { X } from 'lucide-react';
import { Button } from '@/ui/Button';
import { Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import type { ActionResult } from './projectMembers';
import { useAddMember } from './useAddMember';

export function ResultText({ result }: { result: ActionResult | null }) {
  if (!result) return null;
  return <span className={cn('text-xs', result.type === 'success' ? 'text-emerald-400' : 'text-destructive')}>{result.text}</span>;
}

export function InviteBar({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const m = useAddMember(projectId);
  return (
    <div className="flex flex-wrap items-center gap-2 border-b px-4 py-2">
      <Input
        autoFocus
        className="h-8 max-w-xs"
        placeholder="Invite by username..."
        value={m.name}
        onChange={(e) => m.setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void m.add();
          if (e.key === 'Escape') onClose();
        }}
      />
      <Button size="sm" disabled={m.busy || !m.name.trim()} onClick={() => void m.add()}>
        {m.busy ? '...' : 'Invite'}
      </Button>
      <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-secondary">
        <X className="h-4 w-4" />
      </button>
      <ResultText result={m.result} />
    </div>
  );
}
