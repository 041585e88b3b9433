// The client portal: a read-only view of one project for an agency's client, opened from a
// link token with no account. Every message, name and title is shown as text only.
import { useEffect, useRef, useState } from 'react';
import { useParams } from 'react-router';
import { MessageText, formatMessageTime } from '@/features/chat';
import { STATUS_BADGE_CLASSES, shortDate, statusLabel } from '@/features/tasks';
import { useSettingsStore } from '@/features/settings';
import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { cn } from '@/ui/cn';
import { Button } from '@/ui/Button';
import { PortalController, initialPortalState, type PortalState } from './portalController';
import type { PortalMessage, PortalTask } from './portalApi';

function usePortal(linkToken: string): PortalState {
  const [state, setState] = useState<PortalState>(initialPortalState);
  useEffect(() => {
    setState(initialPortalState);
    const controller = new PortalController(linkToken, { baseUrl: useSettingsStore.getState().settings.apiBaseUrl || DEFAULT_API_BASE_URL, store: window.sessionStorage, visibility: document }, setState);
    void controller.start();
    return () => controller.stop();
  }, [linkToken]);
  return state;
}

function Problem({ icon, text }: { icon: string; text: string }) {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-3 p-6 text-center" role="alert">
      <p className="text-4xl" aria-hidden="true">
        {icon}
      </p>
      <h1 className="max-w-md text-base font-normal text-muted-foreground">{text}</h1>
      <Button onClick={() => window.location.assign('/')}>Go to homepage</Button>
    </div>
  );
}

function Message({ message }: { message: PortalMessage }) {
  const isAgent = message.senderType === 'agent' || message.senderType === 'api';
  const files = message.attachmentNames;
  return (
    <li
      className={cn(
        'max-w-[85%] self-start rounded-lg border px-3 py-2',
        message.type === 'error' ? 'border-destructive/40 bg-destructive/10 text-destructive' : 'bg-card',
      )}
      data-testid="portal-message"
    >
      <div className="mb-1 flex items-center gap-2 text-xs text-muted-foreground">
        <span className="font-medium text-foreground">{message.senderName || 'Unknown'}</span>
        {isAgent && <span className="rounded bg-primary/15 px-1.5 py-0.5 text-[10px] text-primary">Agent</span>}
        <span>{formatMessageTime(message.createdAt)}</span>
      </div>
      <MessageText text={message.text} className="text-sm" />
      {files.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-1">
          {files.map((name, i) => (
            <span key={i} className="rounded border bg-muted px-2 py-0.5 text-xs" title="Attachment (download not available in portal view)">
              {name}
            </span>
          ))}
        </div>
      )}
    </li>
  );
}

function TaskRow({ task }: { task: PortalTask }) {
  return (
    <li className="flex items-center gap-3 rounded-md border bg-card px-3 py-2 text-sm" data-testid="portal-task">
      <span className="min-w-0 flex-1 truncate">{task.title}</span>
      <span className={cn('rounded px-2 py-0.5 text-xs', STATUS_BADGE_CLASSES[task.status] ?? 'bg-muted text-muted-foreground')}>
        {statusLabel(task.status)}
      </span>
      {task.assignedAgentName && <span className="text-xs text-muted-foreground">{task.assignedAgentName}</span>}
      <span className="text-xs text-muted-foreground">{shortDate(task.createdAt)}</span>
    </li>
  );
}

export function PortalPage() {
  const { token = '' } = useParams();
  const state = usePortal(token);
  const activity = useRef<HTMLDivElement>(null);
  const count = state.messages.length;

  useEffect(() => {
    const box = activity.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [count]);

  if (state.status === 'loading') {
    return (
      <div className="flex min-h-screen items-center justify-center text-muted-foreground" role="status">
        Loading project portal…
      </div>
    );
  }
  if (state.status === 'invalid') return <Problem icon="❌" text="This portal link is invalid or has expired. Ask your agency for a new link." />;
  if (state.status === 'network-error') return <Problem icon="⚠️" text="Could not load the portal. Check your connection and try again." />;

  const project = state.session?.project ?? {};
  return (
    <div className="mx-auto flex min-h-screen max-w-3xl flex-col gap-6 p-6">
      <header className="space-y-1">
        <div className="flex items-center gap-2">
          <h1 className="text-2xl font-semibold">{project.name || 'Project'}</h1>
          <span className="rounded-full bg-primary/15 px-2 py-0.5 text-xs text-primary">Client view</span>
        </div>
        {project.description && <p className="text-muted-foreground">{project.description}</p>}
        <p className="text-xs text-muted-foreground">Read-only view — updates automatically.</p>
      </header>
      <section className="space-y-2">
        <h2 className="text-lg font-medium">Activity</h2>
        <div ref={activity} className="max-h-[60vh] overflow-y-auto rounded-lg border p-3" data-testid="portal-activity">
          {!state.messagesLoaded ? (
            <p className="text-sm text-muted-foreground">Loading messages…</p>
          ) : count === 0 ? (
            <p className="text-sm text-muted-foreground">No messages yet. Activity will appear here as your team works.</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {state.messages.map((m, i) => (
                <Message key={m.id || `#${i}`} message={m} />
              ))}
            </ul>
          )}
        </div>
      </section>
      <section className="space-y-2">
        <h2 className="text-lg font-medium">Tasks</h2>
        {state.tasks.length === 0 ? (
          <p className="text-sm text-muted-foreground">No tasks yet.</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {state.tasks.map((t, i) => (
              <TaskRow key={t.id || `#${i}`} task={t} />
            ))}
          </ul>
        )}
      </section>
      <footer className="mt-auto pt-6 text-center text-xs text-muted-foreground">Powered by Vostrel</footer>
    </div>
  );
}

export default PortalPage;
