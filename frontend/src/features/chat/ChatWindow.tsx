// The main pane for a selected project: header with presence and actions, the info
// panel, the timeline with the trust approval cards, the composer, and the tasks view.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { ArrowLeft, Bot, Info, MoreVertical, Trash2, UserPlus } from 'lucide-react';
import type { ChatWindowProps } from '@/app/slots';
import { linkAttachments } from './attachments';
import { sendMessage } from './sendMessage';
import { unlinkAgent } from '@/features/agents';
import { useContactsStore, type OnlineAgent } from '@/features/projects';
import { useMessagesStore, type AttachmentInfo, type ChatMessage } from './messagesStore';
import { useProjectKind } from '@/features/projects';
import { useFrameSelector } from '@/lib/useFrameSelector';
import { useRegistrationsStore, type LocalProject } from '@/features/agents';
import { currentSession } from '@/lib/http';
import { useNarrowScreen } from '@/ui/useNarrowScreen';
import { ConfirmDialog } from '@/ui/dialog';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { Composer, type ReplyTarget } from './Composer';
import { formatMessageTime } from './messageText';
import { presenceText, taskFromMessage, type ProposedTask } from './presence';
import { ProjectInfoPanel, InviteBar } from '@/features/projects';
import { TrustApprovalCards } from '@/features/agents';
import { Timeline, useHistoryPage } from './timeline';
import { chatSlots } from './slots';
import { useClickOutside } from '@/ui/useClickOutside';

const TaskListPanel = lazy(() => import('@/features/tasks/TaskListPanel').then((m) => ({ default: m.TaskListPanel })));

const EMPTY: ChatMessage[] = [];

/** The local registration that hosts an online agent of this project, if any. */
export function hostedRegistration(projectId: string, agent: OnlineAgent, regs: readonly LocalProject[]): LocalProject | undefined {
  return regs.find(
    (r) =>
      r.projectId === projectId &&
      (r.agentId && agent.agentId ? r.agentId === agent.agentId : r.agentName.toLowerCase() === agent.agentName.toLowerCase()),
  );
}

export function ChatWindow({ projectId, selectionCount, onBack, openInvitePanel, onInvitePanelOpened, onConnectAgent }: ChatWindowProps) {
  const contact = useContactsStore((s) => s.contacts[projectId]);
  const messages = useFrameSelector(useMessagesStore, (s) => s.messages[projectId]) ?? EMPTY;
  const narrow = useNarrowScreen();
  const [view, setView] = useState<'chat' | 'tasks'>('chat');
  const [tasksUsed, setTasksUsed] = useState(false);
  const [mode, setMode] = useState<'auto' | 'plan'>('auto');
  const [infoOpen, setInfoOpen] = useState(false);
  const [inviteOpen, setInviteOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const [boardOpen, setBoardOpen] = useState(false);
  const [replyTo, setReplyTo] = useState<ReplyTarget | null>(null);
  const [proposed, setProposed] = useState<ProposedTask | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const name = contact?.name || projectId;
  const onlineAgents = contact?.onlineAgents ?? [];
  const admin = contact?.role === 'admin';
  const orgAdmin = contact?.role === 'org-admin';
  const manager = admin || orgAdmin;
  const board = useProjectKind(projectId);
  const publicBoard = !!board && board.kind === 'board' && board.visibility !== 'private' && !!board.slug;
  const noAgents = onlineAgents.length === 0 && !publicBoard;
  const streaming = messages.some((m) => m.sender === 'them' && m.status === 'streaming');
  const loadingHistory = useHistoryPage(projectId);
  const BoardDialog = chatSlots.BoardSettingsDialog;
  const showBoardButton = manager && !!board && board.kind !== 'thread' && !!BoardDialog;

  useEffect(() => setView('chat'), [projectId, selectionCount]);

  useEffect(() => {
    if (openInvitePanel) {
      setInviteOpen(true);
      onInvitePanelOpened();
    }
  }, [openInvitePanel, onInvitePanelOpened]);

  useClickOutside(menuOpen, [menuRef], () => setMenuOpen(false));

  const showTasks = (next: 'chat' | 'tasks') => {
    setView(next);
    if (next === 'tasks') setTasksUsed(true);
  };

  const send = async (text: string, attachments?: AttachmentInfo[]) => {
    const result = await sendMessage(projectId, text, mode, attachments ?? [], replyTo?.id);
    if (!result.ok) return result;
    setReplyTo(null);
    const s = currentSession();
    if (attachments?.length && s) {
      linkAttachments(projectId, attachments.map((a) => a.id), result.messageId);
    }
    return result;
  };

  const onReply = useCallback((m: ChatMessage) => setReplyTo({ id: m.id, senderName: m.senderName || 'Unknown', text: m.text }), []);
  const onCreateTask = useCallback((m: ChatMessage) => {
    setProposed(taskFromMessage(m));
    setView('tasks');
    setTasksUsed(true);
  }, []);

  const clear = () => {
    setConfirmClear(false);
    useMessagesStore.getState().clearConversation(projectId);
    const regs = useRegistrationsStore.getState();
    for (const r of regs.projects.filter((p) => p.projectId === projectId)) regs.clearSessionId(projectId, r.agentName);
  };

  const removeHosted = (agent: OnlineAgent) => {
    const reg = hostedRegistration(projectId, agent, useRegistrationsStore.getState().projects);
    if (!reg) return;
    useRegistrationsStore.getState().removeAgent(projectId, reg.agentName);
    if (reg.agentId) void unlinkAgent(reg.agentId, projectId);
  };

  const connect = () => onConnectAgent?.(projectId, name);

  const statusLine = contact?.isOnline
    ? presenceText(contact.onlineMemberCount, onlineAgents.length)
    : contact?.lastSeen
      ? `last seen ${formatMessageTime(contact.lastSeen)}`
      : 'offline';

  const menuItems: Array<{ label: string; run: () => void }> = [
    { label: view === 'chat' ? 'View tasks' : 'View chat', run: () => showTasks(view === 'chat' ? 'tasks' : 'chat') },
    ...(admin && onConnectAgent ? [{ label: 'Connect agent', run: connect }] : []),
    ...(showBoardButton ? [{ label: publicBoard ? 'Public board settings' : 'Publish as a public board', run: () => setBoardOpen(true) }] : []),
    ...(admin ? [{ label: 'Invite member', run: () => setInviteOpen((o) => !o) }] : []),
    ...(messages.length > 0 ? [{ label: 'Clear chat history', run: () => setConfirmClear(true) }] : []),
  ];

  return (
    <div className="flex h-full min-w-0 flex-col">
      <header className="flex items-center gap-2 border-b px-3 py-2">
        {narrow && (
          <button type="button" aria-label="Back" onClick={onBack} className="rounded p-1.5 hover:bg-secondary">
            <ArrowLeft className="h-4 w-4" />
          </button>
        )}
        <span className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-secondary font-semibold">
          {(contact?.name || projectId).charAt(0).toUpperCase()}
          <span
            className={cn(
              'absolute bottom-0 right-0 h-2.5 w-2.5 rounded-full border-2 border-background',
              contact?.isOnline ? 'animate-pulse bg-emerald-500' : 'bg-zinc-500',
            )}
          />
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h2 className="truncate font-semibold">{name}</h2>
            {chatSlots.PublicBoardBadge && <chatSlots.PublicBoardBadge projectId={projectId} />}
          </div>
          <p className="truncate text-xs text-muted-foreground" data-testid="presence">
            {statusLine}
          </p>
        </div>
        {!narrow && (
          <div className="flex items-center gap-1">
            <div className="flex rounded-md border p-0.5 text-xs" role="tablist">
              {(['chat', 'tasks'] as const).map((v) => (
                <button
                  key={v}
                  type="button"
                  role="tab"
                  aria-selected={view === v}
                  onClick={() => showTasks(v)}
                  className={cn('rounded px-2 py-1', view === v && 'bg-secondary')}
                >
                  {v === 'chat' ? 'Chat' : 'Tasks'}
                </button>
              ))}
            </div>
            {admin && onConnectAgent && (
              <Button size="sm" variant="ghost" title="Connect an agent" onClick={connect}>
                <Bot className="h-4 w-4" />
                Agent
              </Button>
            )}
            {showBoardButton && (
              <Button size="sm" variant="ghost" title={publicBoard ? 'Public board settings' : 'Publish as a public board'} onClick={() => setBoardOpen(true)}>
                {publicBoard ? 'Board' : 'Publish'}
              </Button>
            )}
            {admin && (
              <Button size="sm" variant="ghost" title="Invite member" aria-label="Invite member" onClick={() => setInviteOpen((o) => !o)}>
                <UserPlus className="h-4 w-4" />
              </Button>
            )}
            {messages.length > 0 && (
              <Button size="sm" variant="ghost" title="Clear chat history" onClick={() => setConfirmClear(true)}>
                <Trash2 className="h-4 w-4" />
                Clear
              </Button>
            )}
          </div>
        )}
        <Button size="sm" variant="ghost" title="Project info" aria-label="Project info" aria-pressed={infoOpen} onClick={() => setInfoOpen((o) => !o)}>
          <Info className="h-4 w-4" />
        </Button>
        {narrow && (
          <div className="relative" ref={menuRef}>
            <Button size="sm" variant="ghost" title="More actions" aria-label="More actions" aria-haspopup="menu" onClick={() => setMenuOpen((o) => !o)}>
              <MoreVertical className="h-4 w-4" />
            </Button>
            {menuOpen && (
              <div role="menu" className="absolute right-0 top-full z-30 mt-1 w-56 rounded-md border bg-popover p-1 shadow-lg">
                {menuItems.map((item) => (
                  <button
                    key={item.label}
                    type="button"
                    role="menuitem"
                    className="block w-full rounded px-2 py-1.5 text-left text-sm hover:bg-secondary"
                    onClick={() => {
                      setMenuOpen(false);
                      item.run();
                    }}
                  >
                    {item.label}
                  </button>
                ))}
              </div>
            )}
          </div>
        )}
      </header>

      {admin && inviteOpen && <InviteBar projectId={projectId} onClose={() => setInviteOpen(false)} />}

      {noAgents && (
        <div className="flex flex-wrap items-center gap-2 border-b bg-amber-500/10 px-4 py-2 text-sm">
          <span>No agents connected to this project.</span>
          {admin ? (
            <>
              <span className="text-muted-foreground">Connect one to start getting responses.</span>
              <Button size="sm" variant="link" onClick={connect}>
                Connect an agent →
              </Button>
            </>
          ) : (
            <span className="text-muted-foreground">Ask a project admin to connect one.</span>
          )}
        </div>
      )}

      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col">
          {view === 'chat' ? (
            <>
              <Timeline
                key={projectId}
                messages={messages}
                loading={loadingHistory}
                empty={
                  noAgents ? (
                    <NoAgentsYet admin={admin} onConnect={connect} />
                  ) : (
                    <p className="py-12 text-center text-sm text-muted-foreground">Send a message to start the conversation</p>
                  )
                }
                footer={<TrustApprovalCards projectId={projectId} />}
                onReply={onReply}
                onCreateTask={onCreateTask}
              />
              {orgAdmin ? (
                <p className="border-t p-3 text-center text-sm text-muted-foreground">
                  You are viewing this project as an org admin. Join the project to participate.
                </p>
              ) : (
                <>
                  <Composer
                    onSend={send}
                    disabled={streaming}
                    onlineAgents={onlineAgents}
                    projectId={projectId}
                    replyTo={replyTo}
                    onCancelReply={() => setReplyTo(null)}
                  />
                  <div className="flex items-center gap-2 px-3 pb-2 text-xs">
                    <div className="flex rounded-md border p-0.5" role="radiogroup" aria-label="Execution mode">
                      {(['plan', 'auto'] as const).map((m) => (
                        <button
                          key={m}
                          type="button"
                          role="radio"
                          aria-checked={mode === m}
                          onClick={() => setMode(m)}
                          className={cn('rounded px-2 py-0.5', mode === m && 'bg-secondary font-medium')}
                        >
                          {m === 'plan' ? 'Plan' : 'Auto'}
                        </button>
                      ))}
                    </div>
                  </div>
                </>
              )}
            </>
          ) : (
            tasksUsed && (
              <Suspense fallback={<p className="p-4 text-sm text-muted-foreground">Loading tasks...</p>}>
                <TaskListPanel projectId={projectId} createFromMessage={proposed} onCreateFromMessageHandled={() => setProposed(null)} />
              </Suspense>
            )
          )}
        </div>
        {infoOpen && (
          <ProjectInfoPanel
            projectId={projectId}
            onClose={() => setInfoOpen(false)}
            onRemoveAgent={removeHosted}
            isHosted={(a) => !!hostedRegistration(projectId, a, useRegistrationsStore.getState().projects)}
            narrow={narrow}
          />
        )}
      </div>

      <ConfirmDialog
        open={confirmClear}
        title="Clear chat history"
        description="Clear chat history for this project?"
        confirmLabel="OK"
        onConfirm={clear}
        onCancel={() => setConfirmClear(false)}
      />
      {boardOpen && BoardDialog && <BoardDialog projectId={projectId} onClose={() => setBoardOpen(false)} />}
    </div>
  );
}

function NoAgentsYet({ admin, onConnect }: { admin: boolean; onConnect: () => void }) {
  return (
    <div className="mx-auto max-w-xl space-y-4 py-10 text-center">
      <h3 className="text-lg font-semibold">No agents in this project yet</h3>
      <p className="text-sm text-muted-foreground">
        Vostrel agents run on a machine you control — your laptop, a server, or anywhere else with internet. Pick how you want to connect:
      </p>
      <div className="grid gap-3 sm:grid-cols-2">
        <button type="button" onClick={onConnect} className="rounded-lg border p-4 text-left hover:bg-secondary">
          <div className="font-semibold">Desktop App</div>
          <div className="text-xs text-muted-foreground">Mac, Windows, Linux</div>
          <div className="text-xs text-muted-foreground">Best for editing code locally</div>
          <div className="mt-2 text-xs text-primary">Open guide →</div>
        </button>
        <button type="button" disabled={!admin} onClick={onConnect} className="rounded-lg border p-4 text-left hover:bg-secondary disabled:opacity-50">
          <div className="font-semibold">Headless CLI</div>
          <div className="text-xs text-muted-foreground">One-line npm command</div>
          <div className="text-xs text-muted-foreground">Best for servers, CI, remote</div>
          <div className="mt-2 text-xs text-primary">{admin ? 'Open guide →' : 'Admin access required'}</div>
        </button>
      </div>
      <p className="text-xs text-muted-foreground">Already have an agent running? Make sure it’s signed in with your account and uses this project’s ID.</p>
    </div>
  );
}
