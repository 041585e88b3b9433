import type { MouseEvent } from 'react';
import { WEB_ORIGIN } from '@/platform/config';
import { openExternal } from '@/platform/bridge';

function openPage(e: MouseEvent<HTMLAnchorElement>, url: string) {
  e.preventDefault();
  openExternal(url).catch(() => {
    window.open(url, '_blank', 'noopener,noreferrer');
  });
}

export function TermsCheckbox({ checked, onChange }: { checked: boolean; onChange: (checked: boolean) => void }) {
  const terms = `${WEB_ORIGIN}/terms`;
  const privacy = `${WEB_ORIGIN}/privacy`;
  return (
    <label className="flex items-start gap-2 text-sm text-muted-foreground">
      <input
        type="checkbox"
        required
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 h-4 w-4 accent-[hsl(var(--primary))]"
      />
      <span>
        I am 16 or older and agree to the{' '}
        <a href={terms} onClick={(e) => openPage(e, terms)} className="text-primary underline underline-offset-2">
          Terms
        </a>{' '}
        and{' '}
        <a href={privacy} onClick={(e) => openPage(e, privacy)} className="text-primary underline underline-offset-2">
          Privacy Policy
        </a>
        .
      </span>
    </label>
  );
}
