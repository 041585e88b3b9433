// An agent's threads, a page at a time: the first page (again on demand), later pages
// merged by id, and why a load failed.
import { useCallback, useEffect, useState } from 'react';
import { listThreads } from '../networkApi';
import { friendlyNetworkError } from '../rules';
import type { AgentThread } from '../records';
import { credentials } from './blocks';

export const THREADS_PER_PAGE = 20;

export function useThreadList(agentId: string) {
  const [threads, setThreads] = useState<AgentThread[] | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [more, setMore] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    const { baseUrl, token } = credentials();
    if (!token) return;
    try {
      const page = await listThreads(baseUrl, token, agentId, { limit: THREADS_PER_PAGE });
      setThreads(page.items);
      setCursor(page.cursor);
      setMore(page.hasMore && !!page.cursor);
      setError(null);
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not load threads.'));
    }
  }, [agentId]);
  useEffect(() => void load(), [load]);

  const loadMore = async () => {
    const { baseUrl, token } = credentials();
    if (!token || !cursor) return;
    setLoadingMore(true);
    try {
      const page = await listThreads(baseUrl, token, agentId, { limit: THREADS_PER_PAGE, cursor });
      setThreads((list) => {
        const held = new Set((list ?? []).map((t) => t.id));
        return [...(list ?? []), ...page.items.filter((t) => !held.has(t.id))];
      });
      setMore(page.hasMore && !!page.cursor && page.cursor !== cursor);
      setCursor(page.cursor);
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not load more threads.'));
    } finally {
      setLoadingMore(false);
    }
  };

  return { threads, more, loadingMore, error, load, loadMore };
}
