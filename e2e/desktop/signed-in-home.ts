// A HOME for the desktop program that starts signed in, with local agent
// registrations and trust already in its settings file (the store the page and the
// back end share), so a launch goes straight to the app.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface SignedInHome {
  apiBaseUrl: string;
  user: { id: string; token: string; username: string };
  machineName?: string;
  /** A stored provider key for the authentication fallback. */
  anthropicApiKey?: string;
  /** Entries of `local_projects`. */
  registrations?: Array<Record<string, unknown>>;
  /** `project_trust`: project id → trusted user ids. */
  trust?: Record<string, string[]>;
}

export function signedInHome(opts: SignedInHome): string {
  const home = mkdtempSync(join(tmpdir(), 'vostrel-desktop-home-'));
  const dataDir = join(home, '.local/share/com.vostrel.hub');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(
    join(dataDir, 'vostrel.json'),
    JSON.stringify({
      schema_version: 2,
      auth: { token: opts.user.token, userId: opts.user.id, username: opts.user.username },
      app_settings: {
        anthropicApiKey: opts.anthropicApiKey ?? null,
        openaiApiKey: null,
        googleApiKey: null,
        machineName: opts.machineName ?? '',
        apiBaseUrl: opts.apiBaseUrl,
      },
      local_projects: opts.registrations ?? [],
      project_trust: opts.trust ?? {},
    }),
  );
  return home;
}

/** One registration of `local_projects` for a Claude agent in a project. */
export function claudeRegistration(projectId: string, agentName: string, projectDir: string, instructions = '') {
  return {
    projectId,
    name: 'Project',
    projectDir,
    ablyChannelName: `project:${projectId}`,
    agentName,
    agentInstructions: instructions,
    agentProvider: 'claude',
    capability: 'standard',
  };
}
