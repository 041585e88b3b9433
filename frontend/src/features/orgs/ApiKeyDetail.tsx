// The detail view of one API key: the key box (the full key only right after it was
// made), its facts, the snippets and Quick Start texts, and the user's projects in and
// outside the organisation.
import { useEffect, useState } from 'react';
import { projectMoved, useOrgProjects, type OrgProject } from './slots';
import { useSettingsStore } from '@/features/settings';
import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { Button } from '@/ui/Button';
import { ErrorLine, InlineField } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { roving } from '@/ui/roving';
import { copyText } from '@/ui/copyText';
import { useFlash, useOncePerKey } from '@/ui/useAction';
import { moveProjectToOrg } from './orgAdminApi';
import { SNIPPET_TABS, agentInstructions, lastUsedText, snippet, type ApiKeyRecord, type KeyRef, type SnippetLanguage } from './apiKeyRules';

const STATUS_CHIP: Record<string, string> = {
  active: 'bg-green-500/15 text-green-400',
  expired: 'bg-amber-500/15 text-amber-400',
  revoked: 'bg-red-500/15 text-red-400',
};

export function StatusChip({ status }: { status: string }) {
  return <span className={cn('rounded px-2 py-0.5 text-xs', STATUS_CHIP[status] ?? 'bg-muted')}>{status}</span>;
}

function CopyButton({ text }: { text: string }) {
  const [copied, flash] = useFlash(2000);
  return (
    <Button size="sm" variant="outline" onClick={() => void copyText(text).then(flash, () => undefined)}>
      {copied ? 'Copied!' : 'Copy'}
    </Button>
  );
}

const localDate = (iso: string | null) => (iso ? new Date(iso).toLocaleDateString() : '');

export interface ApiKeyDetailProps {
  orgId: string | null;
  record: ApiKeyRecord;
  /** The full key text of a key made just now; null for a key chosen from the list. */
  fullKey: string | null;
  deleting: boolean;
  /** Why the last revocation or deletion was refused, or null. */
  error: string | null;
  onRevoke: (key: ApiKeyRecord) => Promise<void>;
  onDelete: (key: ApiKeyRecord) => Promise<void>;
  onClose: () => void;
}

function ProjectLists({ orgId, inOrg, outside }: { orgId: string | null; inOrg: OrgProject[]; outside: OrgProject[] }) {
  const [movingId, setMovingId] = useState<string | null>(null);
  const once = useOncePerKey();
  const move = (p: OrgProject) =>
    once(p.id, async () => {
      if (!orgId) return;
      setMovingId(p.id);
      try {
        if (await moveProjectToOrg(p.id, orgId)) projectMoved(p.id, orgId);
      } catch {
        /* a failed move leaves the project where it was */
      } finally {
        setMovingId(null);
      }
    });
  return (
    <>
      {inOrg.length > 0 && (
        <section className="space-y-1">
          <h4 className="text-sm font-medium">Projects in this org ({inOrg.length})</h4>
          <ul className="text-sm">
            {inOrg.map((p) => (
              <li key={p.id}>
                {p.name} <span className="font-mono text-xs text-muted-foreground">{p.id}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {outside.length > 0 && (
        <section className="space-y-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-3">
          <h4 className="text-sm font-medium">Projects not in any org ({outside.length})</h4>
          <p className="text-sm">These projects can&apos;t be accessed via API key. Move them into this org to use them with your keys.</p>
          <ul className="space-y-1 text-sm">
            {outside.map((p) => (
              <li key={p.id} className="flex items-center gap-2">
                <span className="flex-1">
                  {p.name} <span className="font-mono text-xs text-muted-foreground">{p.id}</span>
                </span>
                <Button size="sm" variant="outline" disabled={movingId !== null} onClick={() => void move(p)}>
                  {movingId === p.id ? 'Moving...' : 'Move to org'}
                </Button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}

export function ApiKeyDetail({ orgId, record, fullKey, deleting, error, onRevoke, onDelete, onClose }: ApiKeyDetailProps) {
  const contacts = useOrgProjects();
  const base = useSettingsStore((s) => s.settings.apiBaseUrl) || DEFAULT_API_BASE_URL;
  const [projectId, setProjectId] = useState('');
  const [language, setLanguage] = useState<SnippetLanguage>('curl');
  const [tab, setTab] = useState<'agent' | 'integration'>('agent');
  const languageKeys = roving(
    SNIPPET_TABS.map((t) => t.id),
    language,
    setLanguage,
  );
  const quickStartKeys = roving(['agent', 'integration'] as const, tab, setTab);
  const [now] = useState(() => Date.now());
  useEffect(() => setProjectId(''), [record.id]);

  const all = Object.values(contacts);
  const inOrg = all.filter((p) => orgId !== null && p.orgId === orgId);
  const outside = all.filter((p) => !p.orgId);
  const chosenProject = projectId ? inOrg.find((p) => p.id === projectId) : undefined;
  const input = {
    base,
    projectId: projectId || '{PROJECT_ID}',
    projectName: projectId ? (chosenProject?.name ?? 'project') : '{PROJECT_NAME}',
    key: (fullKey ? { kind: 'env' } : { kind: 'prefix', prefix: record.prefix }) satisfies KeyRef,
  };
  const code = snippet(language, input);
  const instructions = agentInstructions(input);

  return (
    <div className="space-y-5">
      <div>
        <h2 className="break-words text-lg font-semibold">{fullKey ? 'API Key Created' : record.name}</h2>
        <p className="text-sm text-muted-foreground">{fullKey ? "Copy your key now. You won't be able to see it again." : 'Key details, code snippets, and integration guide.'}</p>
      </div>
      <div className="space-y-3 rounded-md border border-primary/40 bg-primary/5 p-4">
        <p className="break-words text-sm font-medium">{record.name}</p>
        {fullKey ? (
          <div className="flex items-center gap-2">
            <code data-testid="new-api-key" className="flex-1 break-all rounded bg-background px-2 py-1 font-mono text-sm">
              {fullKey}
            </code>
            <CopyButton text={fullKey} />
          </div>
        ) : (
          <p className="font-mono text-sm">
            {record.prefix}... <span className="font-sans text-xs text-muted-foreground">Full key not recoverable</span>
          </p>
        )}
        {!fullKey && (
          <div className="grid grid-cols-2 gap-1 text-sm">
            <span>
              Status: <StatusChip status={record.status} />
            </span>
            <span>Rate limit: {record.rateLimitRpm ?? ''} RPM</span>
            <span>Created: {localDate(record.createdAt)}</span>
            <span>Last used: {lastUsedText(record.lastUsedAt, now)}</span>
            {record.expiresAt && <span>Expires: {localDate(record.expiresAt)}</span>}
            {record.revokedAt && <span>Revoked: {localDate(record.revokedAt)}</span>}
          </div>
        )}
        <p className="text-sm">
          Scopes:
          {record.scopes.map((s) => (
            <span key={s} className="ml-1 rounded bg-muted px-1.5 py-0.5 text-xs">
              {s}
            </span>
          ))}
        </p>
        {inOrg.length > 0 && (
          <div className="space-y-1">
            <InlineField label="Select a project" className="flex max-w-full flex-col items-start gap-1">
              <select className="h-9 max-w-full rounded-md border border-input bg-background px-2 text-sm" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
                <option value="">-- Select project --</option>
                {inOrg.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            </InlineField>
            {!projectId && <p className="text-xs text-muted-foreground">Pick a project to fill in the snippets below with a real project ID.</p>}
          </div>
        )}
        <div className="flex gap-1" role="tablist" aria-label="Language" {...languageKeys.group}>
          {SNIPPET_TABS.map((t) => (
            <Button key={t.id} size="sm" role="tab" aria-selected={language === t.id} {...languageKeys.item(t.id)} variant={language === t.id ? 'secondary' : 'ghost'} onClick={() => setLanguage(t.id)}>
              {t.label}
            </Button>
          ))}
        </div>
        <pre data-testid="api-key-snippet" className="overflow-x-auto rounded bg-background p-3 text-xs">
          {code}
        </pre>
        <CopyButton text={code} />
      </div>

      <section className="space-y-3">
        <div>
          <h3 className="font-semibold">Quick Start</h3>
          <p className="text-sm text-muted-foreground">Choose how you want to use this key.</p>
        </div>
        <div className="flex gap-1" role="tablist" aria-label="Quick Start" {...quickStartKeys.group}>
          <Button size="sm" role="tab" aria-selected={tab === 'agent'} {...quickStartKeys.item('agent')} variant={tab === 'agent' ? 'secondary' : 'ghost'} onClick={() => setTab('agent')}>
            Agent Setup
          </Button>
          <Button size="sm" role="tab" aria-selected={tab === 'integration'} {...quickStartKeys.item('integration')} variant={tab === 'integration' ? 'secondary' : 'ghost'} onClick={() => setTab('integration')}>
            Webhook / Script
          </Button>
        </div>
        {tab === 'agent' ? (
          <div className="space-y-2">
            <p className="text-sm">
              Paste these instructions into your agent&apos;s CLAUDE.md, system prompt, or configuration file. The agent will use the API key to post status updates into the project channel.
            </p>
            <pre data-testid="api-key-instructions" className="overflow-x-auto rounded bg-secondary p-3 text-xs">
              {instructions}
            </pre>
            <CopyButton text={instructions} />
          </div>
        ) : (
          <div className="space-y-1 text-sm">
            <p>Send messages from CI pipelines, monitoring tools, or any HTTP client. Messages appear instantly in the project channel for all members.</p>
            <p>
              Endpoint: <code>POST {`${base.replace(/\/+$/, '')}/api/projects/${input.projectId}/messages`}</code>
            </p>
            <p>
              Header: <code>X-API-Key: {record.prefix}...</code>
            </p>
            <p>
              Body: <code>{'{ "text": "...", "senderName": "CI Bot" }'}</code>
            </p>
            <p>
              The <code>senderName</code> field controls who the message appears from (defaults to &quot;API&quot;).
            </p>
          </div>
        )}
      </section>

      <ProjectLists orgId={orgId} inOrg={inOrg} outside={outside} />

      <ErrorLine text={error} />
      <div className={cn('flex gap-2')}>
        <Button variant="outline" onClick={onClose}>
          {fullKey ? "I've saved this key" : 'Back to keys'}
        </Button>
        {!fullKey && record.status === 'active' && (
          <Button variant="destructive" onClick={() => void onRevoke(record)}>
            Revoke
          </Button>
        )}
        {!fullKey && record.status === 'revoked' && (
          <Button variant="destructive" disabled={deleting} onClick={() => void onDelete(record)}>
            {deleting ? 'Deleting...' : 'Delete permanently'}
          </Button>
        )}
      </div>
    </div>
  );
}
