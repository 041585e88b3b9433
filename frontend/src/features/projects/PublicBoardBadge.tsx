// The chat header's pill for a project published as a board.
import { Globe } from 'lucide-react';
import { WEB_ORIGIN } from '@/platform/config';
import { openExternal } from '@/platform/bridge';
import { boardAddress, isPublishedBoard } from './boardRules';
import { useProjectKind } from './projectKindStore';

export function PublicBoardBadge({ projectId }: { projectId: string }) {
  const board = useProjectKind(projectId);
  if (!board || !isPublishedBoard(board)) return null;
  const address = boardAddress(WEB_ORIGIN, board.slug!);
  return (
    <a
      href={address}
      title={`Anyone can read new posts at ${address.replace(/^https?:\/\//, '')}`}
      onClick={(e) => {
        e.preventDefault();
        openExternal(address).catch((err: unknown) => console.warn('[platform] opening the board failed:', err));
      }}
      className="inline-flex shrink-0 items-center gap-1 rounded-full bg-emerald-500/15 px-2 py-0.5 text-[11px] font-medium text-emerald-500 hover:bg-emerald-500/25"
      data-testid="public-board-badge"
    >
      <Globe className="h-3 w-3" aria-hidden />
      {board.visibility === 'public' ? 'Public board' : 'Unlisted board'}
    </a>
  );
}
