// The realtime connection of the signed-in user: connects as the auth store's user, joins
// the channel of every project in the list (organisation admins who are not members see a
// project but do not join it), reloads the list when the service announces a change, and
// follows the stores while the shell is mounted.
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { currentSession } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import { logger } from '@/lib/log';
import { ConnectionManager, type ConnectionProject, type ConnectionSource } from '@/realtime/manager';
import { useContactsStore, type Contact } from './contactsStore';

const log = logger('useAbly');

function attachable(c: Contact): boolean {
  // Organisation admins who are not members see the project but do not join its channel.
  return c.role !== 'org-admin' && !!c.ablyChannelName;
}

export const projectsConnection: ConnectionSource = {
  session() {
    const { userId, username, token } = useAuthStore.getState();
    const baseUrl = useSettingsStore.getState().settings.apiBaseUrl;
    return userId && username && token && baseUrl ? { userId, baseUrl } : null;
  },
  token: () => useAuthStore.getState().token,
  projects: (): ConnectionProject[] =>
    Object.values(useContactsStore.getState().contacts).map((c) => ({ id: c.id, ablyChannelName: c.ablyChannelName, attachable: attachable(c) })),
  refreshProjects() {
    if (!currentSession()) return;
    useContactsStore
      .getState()
      .loadFromServer()
      .catch((e: unknown) => log.warn('refresh-projects failed:', errorText(e)));
  },
};

/** What the manager joins of the list: presence changes the contacts, not this. */
function listKey(contacts: Record<string, Contact>): string {
  return Object.values(contacts)
    .map((c) => `${c.id}\u0000${c.ablyChannelName}\u0000${attachable(c)}`)
    .sort()
    .join('\u0001');
}

/** The page's manager; the shell mounts it once. */
export const connectionManager = new ConnectionManager(projectsConnection);

/** Subscribes the manager to the stores it follows; returns the cleanup. */
export function runConnectionManager(manager = connectionManager): () => void {
  manager.tryStart();
  const unsubs = [
    useContactsStore.subscribe((s, prev) => {
      // Only a change of the project list itself; presence updates touch every contact.
      if (s.contacts !== prev.contacts && listKey(s.contacts) !== listKey(prev.contacts)) manager.onProjectsChanged();
    }),
    useAuthStore.subscribe((s, prev) => {
      if (s.token !== prev.token || s.userId !== prev.userId) manager.tryStart();
    }),
    useSettingsStore.subscribe((s, prev) => {
      if (s.settings.apiBaseUrl !== prev.settings.apiBaseUrl) manager.tryStart();
    }),
  ];
  return () => {
    for (const un of unsubs) un();
    manager.stop();
  };
}
