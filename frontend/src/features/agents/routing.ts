// Which of this machine's agents answer a stored message or a submitted task, whether
// the sender may make them run without asking, and the follow-up tasks of a hand-off.
import { v4 as uuidv4 } from 'uuid';
import { createTask, updateTask } from '@/features/tasks';
import { useAuthStore } from '@/features/auth';
import { findRegistration, useContactsStore, useRegistrationsStore, type LocalProject } from '@/features/projects';
import { useMessagesStore, type AttachmentInfo } from '@/features/chat';
import { currentSession } from '@/lib/http';
import { allTasks, type Task } from '@/features/tasks';
import { useTrustStore } from './trustStore';
import type { ProjectLink } from '@/realtime/projectChannel';
import type { ChatData } from '@/realtime/protocol';
import { errorText } from '@/lib/errorText';
import { TASK_CHAIN_DEPTH_LIMIT, replyChain, shouldRun, taskAncestorCount } from './chain';
import { handoffDescription, parseHandoffs } from './handoffs';
import { postAgentMessage } from './agentMessages';
import { startLocalRun } from './localRun';
import { sameAgentName } from './mentions';
import { logger } from '@/lib/log';

const log = logger('useAbly');

export interface GateRequest {
  projectId: string;
  senderId: string;
  senderName: string;
  agentName: string;
  text: string;
  ownUserId: string | null;
  run: () => void;
}

/** Runs now for a trusted sender (the own account always is); otherwise asks the user first. */
export function trustGate(req: GateRequest): 'ran' | 'queued' {
  const trust = useTrustStore.getState();
  if (trust.isTrusted(req.projectId, req.senderId, req.ownUserId)) {
    req.run();
    return 'ran';
  }
  trust.addPending({
    id: uuidv4(),
    projectId: req.projectId,
    senderId: req.senderId,
    senderName: req.senderName,
    agentName: req.agentName,
    text: req.text,
    onApprove: (always) => {
      if (always && req.senderId) useTrustStore.getState().trust(req.projectId, req.senderId);
      req.run();
    },
  });
  return 'queued';
}

function registrationsOf(projectId: string): LocalProject[] {
  return useRegistrationsStore.getState().projects.filter((p) => p.projectId === projectId);
}

function runChat(link: ProjectLink, reg: LocalProject, name: string, prompt: string, parentId: string, mode: 'auto' | 'plan', attachments?: AttachmentInfo[]) {
  const ownUserId = useAuthStore.getState().userId ?? '';
  startLocalRun({
    link,
    registration: findRegistration(reg.projectId, reg.agentName) ?? reg,
    displayName: name,
    ownUserId,
    prompt,
    parentMessageId: parentId,
    executionMode: mode,
    attachments: attachments ?? null,
  }).catch((e: unknown) => log.warn('local run failed to start:', errorText(e)));
}

/** Every local agent of the project for which `answers` holds runs on `prompt`, each behind the gate. */
function routeToMentioned(
  link: ProjectLink,
  data: ChatData,
  answers: (text: string, name: string) => boolean,
  mode: 'auto' | 'plan',
  attachments?: AttachmentInfo[],
): void {
  const text = data.text ?? '';
  for (const reg of registrationsOf(link.projectId)) {
    const name = reg.agentName || 'Agent';
    if (!answers(text, name)) continue;
    trustGate({
      projectId: link.projectId,
      senderId: data.from ?? '',
      senderName: 'A teammate',
      agentName: name,
      text,
      ownUserId: useAuthStore.getState().userId,
      run: () => runChat(link, reg, name, text, data.messageId!, mode, attachments),
    });
  }
}

/** A person's stored message: every local agent it mentions answers. */
export function routePersonMessage(link: ProjectLink, data: ChatData): void {
  routeToMentioned(link, data, (text, name) => shouldRun(text, name, 0, []), data.executionMode ?? 'auto', data.attachments);
}

/** Another agent's stored reply: mentioned local agents answer unless that closes a loop. */
export function routeAgentReply(link: ProjectLink, data: ChatData): void {
  const chain = replyChain(data, useMessagesStore.getState().messages[link.projectId] ?? []);
  routeToMentioned(link, data, (text, name) => shouldRun(text, name, chain.depth, chain.agents), 'auto');
}

/** A submitted task for one of this machine's agents starts a task run, behind the gate. */
export function triggerTask(link: ProjectLink, task: Task): void {
  if (!task.assignedAgentId && !task.assignedAgentName) return;
  const regs = registrationsOf(link.projectId);
  const reg = task.assignedAgentId
    ? regs.find((r) => r.agentId === task.assignedAgentId)
    : regs.find((r) => sameAgentName(r.agentName, task.assignedAgentName));
  if (!reg) return;
  const createdBy = task.createdBy ?? '';
  trustGate({
    projectId: link.projectId,
    senderId: createdBy,
    senderName: task.createdByName || 'Someone',
    agentName: reg.agentName,
    text: `Task: ${task.title}`,
    ownUserId: useAuthStore.getState().userId,
    run: () => void startTaskRun(link, task, reg),
  });
}

/** Tasks already running on this page: a repeated "submitted" event starts no second run. */
const runningTasks = new Set<string>();

export async function startTaskRun(link: ProjectLink, task: Task, reg: LocalProject): Promise<void> {
  if (runningTasks.has(task.id)) return;
  runningTasks.add(task.id);
  const session = currentSession();
  if (session) {
    updateTask(task.id, { status: 'working' }).then(
      (updated) => {
        if (!updated) log.warn('updateTask(working) failed:', 'the service refused the change');
      },
      (e: unknown) => log.warn('updateTask(working) failed:', errorText(e)),
    );
  }
  const registration = findRegistration(reg.projectId, reg.agentName) ?? reg;
  const noticeId = uuidv4();
  const notice = `Picking up task${task.priority && task.priority !== 'medium' ? ` [${task.priority}]` : ''}: ${task.title}`;
  useMessagesStore.getState().addMessage({
    id: noticeId,
    conversationId: link.projectId,
    sender: 'them',
    senderName: registration.agentName,
    text: notice,
    timestamp: new Date().toISOString(),
    status: 'done',
    ...(registration.agentId ? { agentId: registration.agentId } : {}),
  });
  void postAgentMessage(registration, { id: noticeId, type: 'message', text: notice });

  await startLocalRun({
    link,
    registration,
    displayName: registration.agentName,
    ownUserId: useAuthStore.getState().userId ?? '',
    prompt: `Task: ${task.title}${task.description ? `\n\n${task.description}` : ''}`,
    parentMessageId: null,
    executionMode: 'auto',
    attachments: null,
    onComplete: (success) => {
      runningTasks.delete(task.id);
      if (!currentSession()) return;
      updateTask(task.id, { status: success ? 'completed' : 'failed' }).then(
        (updated) => {
          if (!updated) log.warn('updateTask(result) failed:', 'the service refused the change');
        },
        (e: unknown) => log.warn('updateTask(result) failed:', errorText(e)),
      );
      if (success) void createHandoffTasks(link.projectId, task, registration);
    },
  });
}

/** The follow-up tasks named by hand-off lines in the agent's latest finished message. */
export async function createHandoffTasks(projectId: string, task: Task, reg: LocalProject): Promise<void> {
  if (!currentSession()) return;
  if (taskAncestorCount(task, allTasks()) >= TASK_CHAIN_DEPTH_LIMIT) {
    log.info(`Task chain depth limit (${TASK_CHAIN_DEPTH_LIMIT}) reached, skipping HANDOFF`);
    return;
  }
  const messages = useMessagesStore.getState().messages[projectId] ?? [];
  const last = [...messages].reverse().find((m) => m.status === 'done' && m.senderName === reg.agentName);
  if (!last?.text) return;
  const current = findRegistration(reg.projectId, reg.agentName) ?? reg;
  for (const handoff of parseHandoffs(last.text)) {
    const local = useRegistrationsStore
      .getState()
      .projects.find((p) => p.projectId === projectId && p.agentName === handoff.agentName && p.agentId);
    const online = useContactsStore
      .getState()
      .contacts[projectId]?.onlineAgents.find((a) => a.agentName === handoff.agentName && a.agentId);
    const assignedAgentId = local?.agentId ?? online?.agentId ?? undefined;
    try {
      const created = await createTask(projectId, {
        title: handoff.title,
        description: handoffDescription(task.title, current.agentName),
        assignedAgentName: handoff.agentName,
        ...(assignedAgentId ? { assignedAgentId } : {}),
        parentTaskId: task.id,
        createdByType: 'agent',
        createdByName: current.agentName,
        ...(current.agentId ? { createdByAgentId: current.agentId } : {}),
      });
      if (!created) log.warn('createTask(handoff) failed:', 'the service refused the task');
    } catch (e) {
      log.warn('createTask(handoff) failed:', errorText(e));
    }
  }
}
