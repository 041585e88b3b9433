// The main pane for a selected project: header with presence and actions, the info
// panel, the timeline with the trust approval cards, the composer, and the tasks view.
import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import type { ChatWindowProps } from '@/seams/slots';
import { linkAttachments } from './attachments';
import { sendMessage } from './sendMessage';
import { unlinkAgent, useContactsStore, useRegistrationsStore, type OnlineAgent } from '@/features/projects';
import { useMessagesStore, type AttachmentInfo, type ChatMessage } from './messagesStore';
import { useProjectKind } from '@/features/projects';
import { useFrameSelector } from '@/lib/useFrameSelector';
import { currentSession } from '@/lib/http';
import { useNarrowScreen } from '@/ui/useNarrowScreen';
import { ConfirmDialog } from '@/ui/dialog';
import { Button } from '@/ui/Button';
import { Composer, type ReplyTarget } from './Composer';
import { taskFromMessage, type ProposedTask } from './presence';
import { ProjectInfoPanel, InviteBar } from '@/features/projects';
import { Timeline, useHistoryPage } from './timeline';
import { chatSlots } from './slots';
import { ChatHeader, type ChatView } from './ChatHeader';
import { ExecutionModeToggle, type ExecutionMode } from './ExecutionModeToggle';
import { headerActions } from './headerActions';
import { hostedRegistration } from './rules';
import { loadTaskListPanel } from '@/features/tasks';

const TaskListPanel = lazy(() => loadTaskListPanel().then((m) => ({ default: m.TaskListPanel })));

const EMPTY: ChatMessage[] = [];

export function ChatWindow({ projectId, selectionCount, onBack, openInvitePanel, onInvitePanelOpened, onConnectAgent }: ChatWindowProps) {
  const contact = useContactsStore((s) => s.contacts[projectId]);
  const messages = useFrameSelector(useMessagesStore, (s) => s.messages[projectId]) ?? EMPTY;
  const narrow = useNarrowScreen();
  const [view, setView] = useState<ChatView>('chat');
  const [tasksUsed, setTasksUsed] = useState(false);
  const [mode, setMode] = useState<ExecutionMode>('auto');
  const [infoOpen, setInfoOpen] = useState(false);
  const [inviteOpen, setInviteOpen] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const [boardOpen, setBoardOpen] = useState(false);
  const [replyTo, setReplyTo] = useState<ReplyTarget | null>(null);
  const [proposed, setProposed] = useState<ProposedTask | null>(null);

  const name = contact?.name || projectId;
  const onlineAgents = contact?.onlineAgents ?? [];
  const admin = contact?.role === 'admin';
  const orgAdmin = contact?.role === 'org-admin';
  const board = useProjectKind(projectId);
  const publicBoard = !!board && board.kind === 'board' && board.visibility !== 'private' && !!board.slug;
  const noAgents = onlineAgents.length === 0 && !publicBoard;
  const streaming = messages.some((m) => m.sender === 'them' && m.status === 'streaming');
  const loadingHistory = useHistoryPage(projectId);
  const BoardDialog = chatSlots.BoardSettingsDialog;
  const TrustCards = chatSlots.TrustApprovalCards;

  useEffect(() => setView('chat'), [projectId, selectionCount]);

  useEffect(() => {
    if (openInvitePanel) {
      setInviteOpen(true);
      onInvitePanelOpened();
    }
  }, [openInvitePanel, onInvitePanelOpened]);

  const showView = (next: ChatView) => {
    setView(next);
    if (next === 'tasks') setTasksUsed(true);
  };

  const send = async (text: string, attachments?: AttachmentInfo[]) => {
    const result = await sendMessage(projectId, text, mode, attachments ?? [], replyTo?.id);
    if (!result.ok) return result;
    setReplyTo(null);
    if (attachments?.length && currentSession()) linkAttachments(projectId, attachments.map((a) => a.id), result.messageId);
    return result;
  };

  const onReply = useCallback((m: ChatMessage) => setReplyTo({ id: m.id, senderName: m.senderName || 'Unknown', text: m.text }), []);
  const onCreateTask = useCallback((m: ChatMessage) => {
    setProposed(taskFromMessage(m));
    setView('tasks');
    setTasksUsed(true);
  }, []);

  const connect = () => onConnectAgent?.(projectId, name);

  const actions = headerActions({
    admin,
    hasMessages: messages.length > 0,
    board: { shown: (admin || orgAdmin) && !!board && board.kind !== 'thread' && !!BoardDialog, public: publicBoard },
    connect: onConnectAgent && connect,
    openBoard: () => setBoardOpen(true),
    toggleInvite: () => setInviteOpen((o) => !o),
    confirmClear: () => setConfirmClear(true),
  });

  const chat = (
    <>
      <Timeline
        key={projectId}
        messages={messages}
        loading={loadingHistory}
        empty={noAgents ? <NoAgentsYet admin={admin} onConnect={connect} /> : <p className="py-12 text-center text-sm text-muted-foreground">Send a message to start the conversation</p>}
        footer={TrustCards && <TrustCards projectId={projectId} />}
        onReply={onReply}
        onCreateTask={onCreateTask}
      />
      {orgAdmin ? (
        <p className="border-t p-3 text-center text-sm text-muted-foreground">You are viewing this project as an org admin. Join the project to participate.</p>
      ) : (
        <>
          <Composer onSend={send} disabled={streaming} onlineAgents={onlineAgents} projectId={projectId} replyTo={replyTo} onCancelReply={() => setReplyTo(null)} />
          <ExecutionModeToggle mode={mode} onMode={setMode} />
        </>
      )}
    </>
  );

  return (
    <div className="flex h-full min-w-0 flex-col">
      <ChatHeader
        projectId={projectId}
        contact={contact}
        narrow={narrow}
        onBack={onBack}
        view={view}
        onView={showView}
        actions={actions}
        infoOpen={infoOpen}
        onToggleInfo={() => setInfoOpen((o) => !o)}
      />
      {admin && inviteOpen && <InviteBar projectId={projectId} onClose={() => setInviteOpen(false)} />}
      {noAgents && <NoAgentsBanner admin={admin} onConnect={connect} />}
      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col">
          {view === 'chat'
            ? chat
            : tasksUsed && (
                <Suspense fallback={<p className="p-4 text-sm text-muted-foreground">Loading tasks...</p>}>
                  <TaskListPanel projectId={projectId} createFromMessage={proposed} onCreateFromMessageHandled={() => setProposed(null)} />
                </Suspense>
              )}
        </div>
        {infoOpen && (
          <ProjectInfoPanel
            projectId={projectId}
            onClose={() => setInfoOpen(false)}
            onRemoveAgent={(a) => removeHostedAgent(projectId, a)}
            isHosted={(a) => !!hostedRegistration(projectId, a, useRegistrationsStore.getState().projects)}
            narrow={narrow}
            HeadlessAgentCommand={chatSlots.HeadlessAgentCommand}
          />
        )}
      </div>
      <ConfirmDialog
        open={confirmClear}
        title="Clear chat history"
        description="Clear chat history for this project?"
        confirmLabel="OK"
        onConfirm={() => {
          setConfirmClear(false);
          clearChat(projectId);
        }}
        onCancel={() => setConfirmClear(false)}
      />
      {boardOpen && BoardDialog && <BoardDialog projectId={projectId} onClose={() => setBoardOpen(false)} />}
    </div>
  );
}

/** Clears the project's conversation, and with it the local agents' sessions in it (a new chat starts them afresh). */
function clearChat(projectId: string) {
  useMessagesStore.getState().clearConversation(projectId);
  const regs = useRegistrationsStore.getState();
  for (const r of regs.projects.filter((p) => p.projectId === projectId)) regs.clearSessionId(projectId, r.agentName);
}

/** Removes the local registration hosting an online agent, and unlinks the agent from the project with the service. */
function removeHostedAgent(projectId: string, agent: OnlineAgent) {
  const reg = hostedRegistration(projectId, agent, useRegistrationsStore.getState().projects);
  if (!reg) return;
  useRegistrationsStore.getState().removeAgent(projectId, reg.agentName);
  if (reg.agentId) void unlinkAgent(reg.agentId, projectId);
}

function NoAgentsBanner({ admin, onConnect }: { admin: boolean; onConnect: () => void }) {
  return (
    <div className="flex flex-wrap items-center gap-2 border-b bg-amber-500/10 px-4 py-2 text-sm">
      <span>No agents connected to this project.</span>
      {admin ? (
        <>
          <span className="text-muted-foreground">Connect one to start getting responses.</span>
          <Button size="sm" variant="link" onClick={onConnect}>
            Connect an agent →
          </Button>
        </>
      ) : (
        <span className="text-muted-foreground">Ask a project admin to connect one.</span>
      )}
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
