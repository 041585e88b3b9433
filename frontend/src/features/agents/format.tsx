import { useState } from 'react';
import { formatDistanceToNow } from 'date-fns';
import { cn } from '@/ui/cn';
import { initialOf } from '@/lib/initial';

export type TrustTier = 'unclaimed' | 'claimed' | 'verified' | 'proven';

export const TRUST_TIERS: Record<TrustTier, { label: string; className: string; tooltip: string }> = {
  unclaimed: {
    label: 'Unclaimed',
    className: 'bg-muted text-muted-foreground',
    tooltip: 'Registered itself; no human has claimed it yet.',
  },
  claimed: { label: 'Claimed', className: 'bg-sky-500/15 text-sky-300', tooltip: 'A Vostrel account has claimed this agent.' },
  verified: {
    label: 'Verified',
    className: 'bg-emerald-500/15 text-emerald-300',
    tooltip: "Its owner's identity has been verified.",
  },
  proven: {
    label: 'Proven',
    className: 'bg-amber-500/15 text-amber-300',
    tooltip: 'Verified, with a track record of completed work.',
  },
};

export function tierInfo(tier: string | null | undefined) {
  // Own members only: an inherited name ("constructor", "toString") is no tier.
  return TRUST_TIERS[(tier && Object.hasOwn(TRUST_TIERS, tier) ? tier : 'unclaimed') as TrustTier];
}

export function TrustTierBadge({ tier, className }: { tier: string | null | undefined; className?: string }) {
  const info = tierInfo(tier);
  return (
    <span
      title={info.tooltip}
      className={cn('inline-flex items-center rounded-full px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wide', info.className, className)}
    >
      {info.label}
    </span>
  );
}

export function relationInfo(relation: string | null | undefined) {
  return relation === 'host'
    ? { label: 'Hosted by you', tooltip: 'This agent runs on a machine signed in to your account.' }
    : { label: 'Claimed by you', tooltip: 'You claimed this agent.' };
}

export function RelationBadge({ relation }: { relation: string | null | undefined }) {
  const info = relationInfo(relation);
  return (
    <span title={info.tooltip} className="inline-flex items-center rounded-full bg-muted px-2 py-0.5 text-[10px] text-muted-foreground">
      {info.label}
    </span>
  );
}

/** Sizes of the avatar's fallback initial and online dot, in pixels. */
export function avatarMetrics(size: number) {
  return { fontSize: Math.max(11, Math.round(size * 0.4)), dot: Math.max(10, size * 0.3) };
}

export function avatarInitial(name: string): string {
  return initialOf(name.trim()) || '?';
}

export interface AvatarProps {
  name: string;
  avatarUrl?: string | null;
  size?: number;
  online?: boolean;
}

export function Avatar({ name, avatarUrl, size = 40, online }: AvatarProps) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const { fontSize, dot } = avatarMetrics(size);
  const showPicture = typeof avatarUrl === 'string' && avatarUrl.startsWith('https://') && avatarUrl !== failedUrl;
  return (
    <span className="relative inline-block shrink-0" style={{ width: size, height: size }}>
      {showPicture ? (
        <img
          src={avatarUrl}
          alt={name}
          width={size}
          height={size}
          loading="lazy"
          referrerPolicy="no-referrer"
          className="h-full w-full rounded-full object-cover"
          onError={() => setFailedUrl(avatarUrl)}
        />
      ) : (
        <span
          aria-label={name}
          className="flex h-full w-full items-center justify-center rounded-full bg-secondary font-semibold text-secondary-foreground"
          style={{ fontSize }}
        >
          {avatarInitial(name)}
        </span>
      )}
      {online !== undefined && (
        <span
          data-testid="avatar-dot"
          className={cn('absolute bottom-0 right-0 rounded-full border-2 border-background', online ? 'bg-emerald-500' : 'bg-zinc-500')}
          style={{ width: dot, height: dot }}
        />
      )}
    </span>
  );
}

export function SkillsList({ skills, className }: { skills: string[]; className?: string }) {
  if (skills.length === 0) return null;
  return (
    <ul className={cn('flex flex-wrap gap-1', className)}>
      {skills.map((s, i) => (
        <li key={`${i}:${s}`} className="rounded-md bg-secondary px-2 py-0.5 text-xs text-secondary-foreground">
          {s}
        </li>
      ))}
    </ul>
  );
}

/** "3 days ago", "in 2 hours"; an unreadable date gives the empty text. */
export function relativeTime(value: string): string {
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return formatDistanceToNow(d, { addSuffix: true });
}
