export type View = 'main' | 'settings';

export interface HashRoute {
  view: View;
  section: string | null;
  projectId: string | null;
}

/** Reads the in-app route from the location's hash and query. */
export function parseHashRoute(hash: string, search: string): HashRoute {
  const h = hash.startsWith('#') ? hash.slice(1) : hash;
  if (h === 'settings' || h.startsWith('settings/')) {
    const parts = h.split('/');
    const section = parts.length > 1 && parts[1] !== '' ? decodeSafe(parts[1]!) : null;
    return { view: 'settings', section, projectId: null };
  }
  const view = new URLSearchParams(search).get('view');
  if (view !== null) return { view: 'settings', section: view === '' ? null : view, projectId: null };
  if (h.startsWith('chat/')) {
    const id = h.slice('chat/'.length);
    return { view: 'main', section: null, projectId: id === '' ? null : decodeSafe(id) };
  }
  return { view: 'main', section: null, projectId: null };
}

function decodeSafe(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

export function currentHashRoute(): HashRoute {
  return parseHashRoute(window.location.hash, window.location.search);
}

/** Fired after every in-app history write: pushState fires no hashchange of its own. */
export const HASH_ROUTE_EVENT = 'vostrel:hashroute';

function write(kind: 'push' | 'replace', url: string): void {
  if (kind === 'push') window.history.pushState(null, '', url);
  else window.history.replaceState(null, '', url);
  window.dispatchEvent(new Event(HASH_ROUTE_EVENT));
}

// Navigation from anywhere in the app ("My agents" opens pushSettings('agents')); the shell follows.
export function pushSettings(section?: string): void {
  write('push', section ? `#settings/${encodeURIComponent(section)}` : '#settings');
}

export function replaceSettingsSection(section: string): void {
  write('replace', `#settings/${encodeURIComponent(section)}`);
}

/** The current path and query without the `view` query, which would open the settings again. */
function mainPath(): string {
  const query = new URLSearchParams(window.location.search);
  query.delete('view');
  const rest = query.toString();
  return window.location.pathname + (rest ? `?${rest}` : '');
}

export function pushMain(projectId: string | null): void {
  write('push', mainPath() + (projectId ? `#chat/${encodeURIComponent(projectId)}` : ''));
}
