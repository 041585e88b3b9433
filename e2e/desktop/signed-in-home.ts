// A HOME for the desktop program that starts signed in, with local agent
// registrations and trust already in its settings file (the store the page and the
// back end share), so a launch goes straight to the app. Without a user it starts at
// the sign-in screen with the rest in place.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface SignedInHome {
  apiBaseUrl: string;
  user?: { id: string; token: string; username: string };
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
      ...(opts.user ? { auth: { token: opts.user.token, userId: opts.user.id, username: opts.user.username } } : {}),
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

/**
 * A Claude stream-json transcript for the fake `claude`: the init line, one text
 * delta every `gapMs`, then the result.
 */
export function claudeTranscript(sessionId: string, deltas: string[], gapMs: number): string {
  const line = (o: unknown) => JSON.stringify(o);
  const lines = [line({ type: 'system', subtype: 'init', session_id: sessionId, model: 'claude-sonnet-4-5' })];
  deltas.forEach((text, i) => {
    if (i) lines.push(`@@sleep ${gapMs}`);
    lines.push(
      line({
        type: 'stream_event',
        event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } },
        session_id: sessionId,
      }),
    );
  });
  lines.push(line({ type: 'result', subtype: 'success', is_error: false, result: deltas.join(''), session_id: sessionId }));
  return lines.join('\n') + '\n';
}
