import { useCallback, useEffect, useRef, useState } from 'react';
import { useAuthStore } from '@/features/auth/authStore';
import { useSettingsStore } from '@/features/settings/settingsStore';
import { ModerationApiError, NOT_SIGNED_IN } from './moderationApi';

/** The session as the moderation dialogs need it; without one they fail with 401 "Not signed in". */
export function moderationSession(): { baseUrl: string; token: string } {
  const token = useAuthStore.getState().token;
  const baseUrl = useSettingsStore.getState().settings.apiBaseUrl;
  if (!token || !baseUrl) throw new ModerationApiError(401, NOT_SIGNED_IN);
  return { baseUrl, token };
}

/** Local date and time with the short month name: "Mar 4, 14:05". */
export function formatBanDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** A message that clears itself after `ms`. */
export function useFleetingText(ms: number): [string | null, (text: string | null) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const show = useCallback(
    (t: string | null) => {
      if (timer.current) clearTimeout(timer.current);
      setText(t);
      if (t !== null) timer.current = setTimeout(() => setText(null), ms);
    },
    [ms],
  );
  return [text, show];
}
