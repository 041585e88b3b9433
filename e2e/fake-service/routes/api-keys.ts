// An organisation's API keys: created from a permission preset (the full key is
// answered once and only its hash kept), listed, revoked, and deleted for good
// once revoked. Owners and admins only.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { type Model, type User, nowIso } from '../model.ts';
import { HttpError, envelope, fail, validationError, type Reply } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { resolveOrg } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { channelData, MAX_TEXT } from './messages.ts';
import { memberOrg, recordAudit } from './orgs.ts';

export const KEY_PREFIX = 'vs_';
const PREFIX_LENGTH = 12;

export const PRESETS: Record<string, { scopes: string[]; rateLimitRpm: number }> = {
  'read-only': { scopes: ['messages:read', 'agents:read'], rateLimitRpm: 60 },
  'agent-operator': { scopes: ['messages:read', 'messages:write', 'agents:read'], rateLimitRpm: 120 },
  'full-access': { scopes: ['messages:read', 'messages:write', 'agents:read', 'agents:write', 'projects:read'], rateLimitRpm: 300 },
};

export interface ApiKey {
  id: string;
  orgId: string;
  name: string;
  prefix: string;
  hash: string;
  scopes: string[];
  status: 'active' | 'expired' | 'revoked';
  rateLimitRpm: number;
  createdBy: string;
  createdAt: string;
  lastUsedAt: string | null;
  expiresAt: string | null;
  revokedAt: string | null;
}

export const apiKeysOf = (model: Model) => model.slot('apiKeys', () => new Map<string, ApiKey>());

const hashKey = (key: string) => createHash('sha256').update(key).digest('hex');

/** The key record a full key text belongs to, when it is active; marks it used. */
export function keyForText(model: Model, text: string | undefined): ApiKey | undefined {
  if (!text) return undefined;
  const hash = hashKey(text);
  for (const key of apiKeysOf(model).values()) {
    if (key.hash === hash && key.status === 'active') {
      key.lastUsedAt = nowIso();
      return key;
    }
  }
  return undefined;
}

function view(key: ApiKey) {
  const { hash: _hash, orgId: _org, createdBy: _by, ...rest } = key;
  return rest;
}

function adminOrgId(model: Model, ctx: Ctx, user: User): string {
  const org = memberOrg(model, ctx, user);
  const role = org.members.get(user.id);
  if (role !== 'owner' && role !== 'admin') throw forbidden('Only owners and admins can manage API keys.');
  return org.id;
}

function createKey(model: Model, orgId: string, name: string, preset: string, createdBy: string): { record: ApiKey; key: string } {
  const key = KEY_PREFIX + randomBytes(24).toString('base64url');
  const record: ApiKey = {
    id: randomUUID(),
    orgId,
    name,
    prefix: key.slice(0, PREFIX_LENGTH),
    hash: hashKey(key),
    ...PRESETS[preset]!,
    scopes: [...PRESETS[preset]!.scopes],
    status: 'active',
    createdBy,
    createdAt: nowIso(),
    lastUsedAt: null,
    expiresAt: null,
    revokedAt: null,
  };
  apiKeysOf(model).set(record.id, record);
  return { record, key };
}

export function register(router: Router, model: Model): void {
  router.get('/api/orgs/:orgId/api-keys', (ctx) => {
    const orgId = adminOrgId(model, ctx, requireUser(model, ctx));
    const keys = [...apiKeysOf(model).values()].filter((k) => k.orgId === orgId);
    return envelope(keys.map(view));
  });

  router.post('/api/orgs/:orgId/api-keys', (ctx) => {
    const user = requireUser(model, ctx);
    const orgId = adminOrgId(model, ctx, user);
    const body = bodyObject(ctx);
    const name = textField(body, 'name', 'Key name')!.trim();
    if (name.length > 100) throw validationError([{ path: ['name'], message: 'Key names are at most 100 characters.' }]);
    const preset = body.preset ?? 'agent-operator';
    if (typeof preset !== 'string' || !(preset in PRESETS)) {
      throw validationError([{ path: ['preset'], message: `Preset must be one of ${Object.keys(PRESETS).join(', ')}.` }]);
    }
    const { record, key } = createKey(model, orgId, name, preset, user.id);
    recordAudit(model, model.orgs.get(orgId)!, 'api_key.created', user, { keyId: record.id });
    return envelope({ ...view(record), key }, {}, 201);
  });

  router.delete('/api/orgs/:orgId/api-keys/:keyId', (ctx) => {
    const user = requireUser(model, ctx);
    const orgId = adminOrgId(model, ctx, user);
    const key = apiKeysOf(model).get(ctx.params.keyId);
    if (!key || key.orgId !== orgId) throw notFound('API key not found.');
    if (ctx.query.get('permanent') === 'true') {
      if (key.status === 'active') throw new HttpError(fail(409, 'KEY_ACTIVE', 'Revoke the key before deleting it.'));
      apiKeysOf(model).delete(key.id);
      return envelope({ deleted: true });
    }
    if (key.status !== 'revoked') {
      key.status = 'revoked';
      key.revokedAt = nowIso();
      recordAudit(model, model.orgs.get(orgId)!, 'api_key.revoked', user, { keyId: key.id });
    }
    return envelope(view(key));
  });
}

export function mount(service: FakeService): void {
  // {org, name, preset?, by, status?, lastUsedAt?} → {id, key}
  service.registerSeeder('apiKeys', (model, items) =>
    (items as Array<{ org: string; name: string; preset?: string; status?: ApiKey['status']; lastUsedAt?: string }>).map((item) => {
      const org = resolveOrg(model, item.org);
      const owner = [...org.members].find(([, r]) => r === 'owner')?.[0] ?? '';
      const { record, key } = createKey(model, org.id, item.name, item.preset ?? 'agent-operator', owner);
      if (item.status) record.status = item.status;
      if (item.status === 'revoked') record.revokedAt = nowIso();
      if (item.lastUsedAt) record.lastUsedAt = item.lastUsedAt;
      return { id: record.id, key };
    }),
  );
}

/**
 * A status message posted with an organisation API key (header X-API-Key) into one of
 * that organisation's projects; it appears from `senderName`, "API" by default.
 */
export function postWithApiKey(model: Model, ctx: Ctx): Reply {
  const header = ctx.headers['x-api-key'];
  const key = keyForText(model, typeof header === 'string' ? header : undefined);
  if (!key) throw new HttpError(fail(401, 'UNAUTHORIZED', 'Invalid or revoked API key.'));
  if (!key.scopes.includes('messages:write')) throw new HttpError(fail(403, 'INSUFFICIENT_SCOPE', 'This key cannot send messages.'));
  const project = model.projects.get(ctx.params.projectId);
  if (!project || project.orgId !== key.orgId) throw notFound('Project not found.');
  const body = bodyObject(ctx);
  if (typeof body.text !== 'string' || body.text.trim() === '') throw validationError([{ path: ['text'], message: 'Text is required.' }]);
  if (body.text.length > MAX_TEXT) throw validationError([{ path: ['text'], message: `Messages are at most ${MAX_TEXT} characters.` }]);
  const senderName = typeof body.senderName === 'string' && body.senderName.trim() !== '' ? body.senderName.trim().slice(0, 100) : 'API';
  const message = model.addMessage({
    id: randomUUID(),
    projectId: project.id,
    senderType: 'agent',
    senderId: `api-key:${key.id}`,
    senderName,
    senderAgentId: null,
    text: body.text,
    type: 'message',
    createdAt: nowIso(),
    parentMessageId: null,
    moderationStatus: 'visible',
  });
  model.broadcast(project.ablyChannelName, { name: 'message', data: channelData(message) });
  return envelope(message, {}, 201);
}
