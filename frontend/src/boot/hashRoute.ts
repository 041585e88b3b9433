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

// History writes; a pushState does not fire hashchange, so the shell updates its own state.
export function pushSettings(section?: string): void {
  window.history.pushState(null, '', section ? `#settings/${encodeURIComponent(section)}` : '#settings');
}

export function replaceSettingsSection(section: string): void {
  window.history.replaceState(null, '', `#settings/${encodeURIComponent(section)}`);
}

export function pushMain(projectId: string | null): void {
  if (projectId) window.history.pushState(null, '', `#chat/${encodeURIComponent(projectId)}`);
  else window.history.pushState(null, '', window.location.pathname);
}
