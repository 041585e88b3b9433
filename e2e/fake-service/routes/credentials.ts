// A project's client provider keys (402 while it has none) and the usage events
// that runs report against it.
import type { Model, Project, User } from '../model.ts';
import { HttpError, envelope, fail, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { resolveProject } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { bodyObject, forbidden, requireUser } from '../session.ts';
import { clientLedgerEnabled } from './orgs.ts';
import { visibleProject } from './projects.ts';

const KEYS = ['anthropic', 'openai', 'google', 'custom'] as const;
type Keys = Partial<Record<(typeof KEYS)[number], string>>;
export const USAGE_BATCH_LIMIT = 20;

export const credentialsOf = (model: Model) => model.slot('credentials', () => new Map<string, Keys>());
export const usageOf = (model: Model) =>
  model.slot('usage', () => [] as Array<{ projectId: string; userId: string; event: Record<string, unknown>; at: string }>);

function requireAdmin(model: Model, project: Project, user: User): void {
  const role = model.projectRole(project, user.id);
  if (role !== 'admin' && role !== 'org-admin') {
    throw forbidden("Only project admins can read the project's client API keys.");
  }
}

export function register(router: Router, model: Model): void {
  router.get('/api/projects/:projectId/credentials', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const keys = credentialsOf(model).get(project.id);
    if (!keys || Object.keys(keys).length === 0) {
      throw new HttpError(fail(402, 'PLAN_REQUIRED', 'This project has no client API keys.'));
    }
    requireAdmin(model, project, user);
    return envelope({ credentials: keys });
  });

  router.patch('/api/projects/:projectId/credentials', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireAdmin(model, project, user);
    const org = project.orgId ? model.orgs.get(project.orgId) : undefined;
    if (!org || !clientLedgerEnabled(org)) {
      throw new HttpError(fail(402, 'PLAN_REQUIRED', "Client API keys need the Agency plan on the project's organization."));
    }
    const body = bodyObject(ctx);
    const keys = { ...(credentialsOf(model).get(project.id) ?? {}) };
    const updated: string[] = [];
    for (const name of KEYS) {
      if (!(name in body)) continue;
      const value = body[name];
      if (value !== null && typeof value !== 'string') throw validationError([{ path: [name], message: 'A key must be text or null.' }]);
      if (value === null || value === '') delete keys[name];
      else keys[name] = value;
      updated.push(name);
    }
    credentialsOf(model).set(project.id, keys);
    return envelope({ updated });
  });

  router.post('/api/projects/:projectId/usage', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const events = bodyObject(ctx).events;
    if (!Array.isArray(events) || events.some((e) => typeof e !== 'object' || e === null)) {
      throw validationError([{ path: ['events'], message: 'Events must be a list of objects.' }]);
    }
    if (events.length > USAGE_BATCH_LIMIT) {
      throw validationError([{ path: ['events'], message: `At most ${USAGE_BATCH_LIMIT} events per request.` }]);
    }
    const at = new Date().toISOString();
    for (const event of events) usageOf(model).push({ projectId: project.id, userId: user.id, event, at });
    return envelope({ accepted: events.length }, {}, 201);
  });
}

export function mount(service: FakeService): void {
  service.registerSeeder('credentials', (model, items) =>
    (items as Array<{ project: string; keys: Keys }>).map((item) => {
      const project = resolveProject(model, item.project);
      credentialsOf(model).set(project.id, { ...item.keys });
      return { projectId: project.id };
    }),
  );
}
