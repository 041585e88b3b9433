// Projects as the signed-in user sees them: every project they are a member of,
// and the projects of organisations they administer (role "org-admin").
import type { Model, Project, User } from '../model.ts';
import { ok } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { forbidden, notFound, requireUser } from '../session.ts';
import { boardFields } from './moderation.ts';

export function projectView(model: Model, project: Project, userId: string) {
  return {
    id: project.id,
    name: project.name,
    description: project.description,
    ownerId: project.ownerId,
    orgId: project.orgId,
    ablyChannelName: project.ablyChannelName,
    role: model.projectRole(project, userId),
    createdAt: project.createdAt,
    memberCount: project.members.size,
    messageCount: model.messages.get(project.id)?.length ?? 0,
    ...boardFields(model, project.id),
  };
}

/** The project named by `:projectId`, for a user who may see it; 404 / 403 otherwise. */
export function visibleProject(model: Model, ctx: Ctx, user: User): Project {
  const project = model.projects.get(ctx.params.projectId);
  if (!project) throw notFound('Project not found.');
  if (model.projectRole(project, user.id) === null) throw forbidden('You are not a member of this project.');
  return project;
}

export function register(router: Router, model: Model): void {
  router.get('/api/projects', (ctx) => {
    const user = requireUser(model, ctx);
    return ok({ projects: model.projectsOf(user.id).map((p) => projectView(model, p, user.id)) });
  });

  router.get('/api/projects/:projectId', (ctx) => {
    const user = requireUser(model, ctx);
    return ok({ project: projectView(model, visibleProject(model, ctx, user), user.id) });
  });
}
