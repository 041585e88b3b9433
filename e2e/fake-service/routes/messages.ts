// A project's messages: pages of history, newest first, and storing a message,
// which the service then broadcasts on the project's channel.
import { randomUUID } from 'node:crypto';
import type { Model, StoredMessage } from '../model.ts';
import { HttpError, envelope, fail, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { bodyObject, forbidden, requireUser, textField } from '../session.ts';
import { agentForReply } from './agents.ts';
import { postWithApiKey } from './api-keys.ts';
import { visibleProject } from './projects.ts';

const TYPES = new Set<StoredMessage['type']>(['message', 'response', 'error']);
export const MAX_TEXT = 50_000;
const DEFAULT_LIMIT = 50;
const MAX_LIMIT = 100;

/** The data of a "message" on the project channel, as the service publishes a stored message. */
export function channelData(message: StoredMessage, extra: Record<string, unknown> = {}) {
  return {
    type: message.type,
    from: message.senderId,
    fromUsername: message.senderName,
    projectId: message.projectId,
    text: message.text,
    messageId: message.id,
    parentMessageId: message.parentMessageId,
    createdAt: message.createdAt,
    agentId: message.senderAgentId,
    isAgentMessage: message.senderType === 'agent',
    ...extra,
  };
}

export function register(router: Router, model: Model): void {
  router.get('/api/projects/:projectId/messages', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const limit = Math.min(Math.max(Number.parseInt(ctx.query.get('limit') ?? '', 10) || DEFAULT_LIMIT, 1), MAX_LIMIT);
    const all = model.messages.get(project.id) ?? [];
    // The cursor is the id of the oldest message of the previous page.
    const before = ctx.query.get('before');
    let end = all.length;
    if (before) {
      end = all.findIndex((m) => m.id === before);
      if (end < 0) throw new HttpError(fail(400, 'INVALID_CURSOR', 'Unknown cursor.'));
    }
    const start = Math.max(0, end - limit);
    const page = all.slice(start, end).reverse();
    const hasMore = start > 0;
    return envelope(page, { cursor: hasMore ? page[page.length - 1].id : null, hasMore });
  });

  router.post('/api/projects/:projectId/messages', (ctx) => {
    if (!ctx.token && ctx.headers['x-api-key'] !== undefined) return postWithApiKey(model, ctx);
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    if (model.projectRole(project, user.id) === 'observer') throw forbidden('Observers cannot post messages.');
    const body = bodyObject(ctx);
    const text = body.text;
    const type = (body.type ?? 'message') as StoredMessage['type'];
    if (typeof text !== 'string') throw validationError([{ path: ['text'], message: 'Text is required.' }]);
    if (text.length > MAX_TEXT) throw validationError([{ path: ['text'], message: `Messages are at most ${MAX_TEXT} characters.` }]);
    if (!TYPES.has(type)) throw validationError([{ path: ['type'], message: 'Type must be message, response or error.' }]);
    const id = textField(body, 'id', 'Message id', false) ?? randomUUID();
    if (model.findMessage(project.id, id)) throw new HttpError(fail(409, 'CONFLICT', 'A message with this id already exists.'));
    const agentId = textField(body, 'agentId', 'Agent id', false) ?? null;
    // An agent's reply is stored under the agent's own name, and only by its owner.
    const agent = agentId ? agentForReply(model, user, agentId, project.id) : null;
    const parentMessageId = textField(body, 'parentMessageId', 'Parent message id', false) ?? null;
    const message = model.addMessage({
      id,
      projectId: project.id,
      senderType: agentId ? 'agent' : 'user',
      senderId: user.id,
      senderName: agent?.name ?? user.username,
      senderAgentId: agentId,
      text,
      type,
      createdAt: new Date().toISOString(),
      parentMessageId,
      moderationStatus: 'visible',
      ...(body.mentions !== undefined ? { mentions: body.mentions } : {}),
    });
    model.broadcast(project.ablyChannelName, { name: 'message', data: channelData(message) });
    return envelope(message, {}, 201);
  });
}
