// Desktop-hosted agents: the signed-in user's agents, their project assignments,
// host configuration and heartbeats. Removing an agent from a project announces the
// deregistration on that project's channel, as the service does.
import { randomUUID } from 'node:crypto';
import type { Model, Project, User } from '../model.ts';
import { HttpError, envelope, fail, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { resolveProject, resolveUser } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { profileFields } from './network-state.ts';

export interface Agent {
  id: string;
  ownerId: string;
  name: string;
  status: 'active' | 'revoked' | 'suspended';
  kind: string;
  orgId: string | null;
  instructions: string | null;
  provider: string | null;
  machineName: string | null;
  capability: string | null;
  customCommand: string | null;
  assignments: string[];
  heartbeats: number;
  lastHeartbeatAt: string | null;
  createdAt: string;
}

export const agentsOf = (model: Model) => model.slot('agents', () => new Map<string, Agent>());

const normal = (name: string) => name.replace(/\s+/g, '').toLowerCase();

function view(model: Model, agent: Agent) {
  return {
    ...profileFields(model, agent.id),
    id: agent.id,
    name: agent.name,
    status: agent.status,
    kind: agent.kind,
    orgId: agent.orgId,
    instructions: agent.instructions,
    provider: agent.provider,
    machineName: agent.machineName,
    capability: agent.capability,
    customCommand: agent.customCommand,
    assignments: agent.assignments.map((projectId) => ({ projectId })),
    lastHeartbeatAt: agent.lastHeartbeatAt,
    createdAt: agent.createdAt,
  };
}

function ownAgent(model: Model, user: User, id: string): Agent {
  const agent = agentsOf(model).get(id);
  if (!agent) throw notFound('Agent not found.');
  if (agent.ownerId !== user.id) throw forbidden('This agent belongs to another account.');
  return agent;
}

function memberProject(model: Model, user: User, projectId: string): Project {
  const project = model.projects.get(projectId);
  if (!project) throw notFound('Project not found.');
  const role = model.projectRole(project, user.id);
  if (role === null || role === 'observer' || role === 'org-admin') throw forbidden('You cannot host agents in this project.');
  return project;
}

/**
 * The agent a reply is stored under: it must be the poster's own active agent and
 * assigned to the project, so nobody stores text in another account's agent's name.
 */
export function agentForReply(model: Model, user: User, agentId: string, projectId: string): Agent {
  const agent = agentsOf(model).get(agentId);
  if (!agent || agent.ownerId !== user.id || agent.status !== 'active') {
    throw new HttpError(fail(403, 'FORBIDDEN', 'This agent is not yours.'));
  }
  if (!agent.assignments.includes(projectId)) {
    throw new HttpError(fail(403, 'FORBIDDEN', 'This agent is not assigned to the project.'));
  }
  return agent;
}

export function createAgent(model: Model, fields: Partial<Agent> & { ownerId: string; name: string }): Agent {
  const agent: Agent = {
    id: randomUUID(),
    status: 'active',
    kind: 'desktop',
    orgId: null,
    instructions: null,
    provider: null,
    machineName: null,
    capability: null,
    customCommand: null,
    assignments: [],
    heartbeats: 0,
    lastHeartbeatAt: null,
    createdAt: new Date().toISOString(),
    ...fields,
  };
  agentsOf(model).set(agent.id, agent);
  return agent;
}

function unassign(model: Model, agent: Agent, projectId: string): void {
  agent.assignments = agent.assignments.filter((p) => p !== projectId);
  const project = model.projects.get(projectId);
  if (project) {
    model.broadcast(project.ablyChannelName, {
      name: 'agent-control',
      data: { action: 'deregister', agentId: agent.id, agentName: agent.name },
    });
  }
}

const optionalText = (body: Record<string, unknown>, key: string, label: string) =>
  textField(body, key, label, false) ?? null;

export function register(router: Router, model: Model): void {
  router.get('/api/me/agents', (ctx) => {
    const user = requireUser(model, ctx);
    return envelope([...agentsOf(model).values()].filter((a) => a.ownerId === user.id).map((a) => view(model, a)));
  });

  router.post('/api/me/agents', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    const name = textField(body, 'name', 'Name')!;
    const projectId = textField(body, 'projectId', 'Project id')!;
    const project = memberProject(model, user, projectId);
    if (body.kind !== undefined && body.kind !== 'desktop') {
      throw validationError([{ path: ['kind'], message: 'Only desktop agents can be registered here.' }]);
    }
    const fields = {
      instructions: optionalText(body, 'instructions', 'Instructions'),
      provider: optionalText(body, 'provider', 'Provider'),
      machineName: optionalText(body, 'machineName', 'Machine name'),
    };
    const existing = [...agentsOf(model).values()].find(
      (a) => a.ownerId === user.id && a.status === 'active' && normal(a.name) === normal(name) && (a.orgId ?? null) === project.orgId,
    );
    const agent = existing ?? createAgent(model, { ownerId: user.id, name, orgId: project.orgId });
    Object.assign(agent, fields);
    if (!agent.assignments.includes(project.id)) agent.assignments.push(project.id);
    return envelope(view(model, agent), {}, existing ? 200 : 201);
  });

  router.put('/api/me/agents/:id/host-config', (ctx) => {
    const user = requireUser(model, ctx);
    const agent = ownAgent(model, user, ctx.params.id);
    const body = bodyObject(ctx);
    agent.machineName = optionalText(body, 'machineName', 'Machine name') ?? agent.machineName;
    agent.capability = optionalText(body, 'capability', 'Capability') ?? agent.capability;
    agent.customCommand = optionalText(body, 'customCommand', 'Custom command');
    return envelope(view(model, agent));
  });

  router.delete('/api/me/agents/:id/assignments', (ctx) => {
    const user = requireUser(model, ctx);
    const agent = ownAgent(model, user, ctx.params.id);
    const projectId = ctx.query.get('projectId') ?? '';
    if (!agent.assignments.includes(projectId)) throw notFound('The agent is not assigned to this project.');
    unassign(model, agent, projectId);
    return envelope(view(model, agent));
  });

  router.delete('/api/me/agents/:id', (ctx) => {
    const user = requireUser(model, ctx);
    const agent = ownAgent(model, user, ctx.params.id);
    if (agent.status !== 'active') throw notFound('Agent not found.');
    for (const projectId of [...agent.assignments]) unassign(model, agent, projectId);
    agent.status = 'revoked';
    return envelope(view(model, agent));
  });

  router.post('/api/agents/:id/heartbeat', (ctx) => {
    const user = requireUser(model, ctx);
    const agent = ownAgent(model, user, ctx.params.id);
    if (agent.status !== 'active') throw notFound('Agent not found.');
    agent.heartbeats += 1;
    agent.lastHeartbeatAt = new Date().toISOString();
    return envelope({ id: agent.id, lastHeartbeatAt: agent.lastHeartbeatAt });
  });
}

interface SeedAgent {
  owner: string;
  name: string;
  id?: string;
  status?: 'active' | 'revoked' | 'suspended';
  projects?: string[];
  instructions?: string;
  provider?: string;
  machineName?: string;
  orgId?: string;
}

export function mount(service: FakeService): void {
  service.registerSeeder('agents', (model, items) =>
    (items as SeedAgent[]).map((item) => {
      const owner = resolveUser(model, item.owner);
      const projects = (item.projects ?? []).map((p) => resolveProject(model, p));
      const agent = createAgent(model, {
        ownerId: owner.id,
        name: item.name,
        ...(item.id ? { id: item.id } : {}),
        status: item.status ?? 'active',
        orgId: item.orgId ?? projects[0]?.orgId ?? null,
        instructions: item.instructions ?? null,
        provider: item.provider ?? null,
        machineName: item.machineName ?? null,
        assignments: projects.map((p) => p.id),
      });
      return { id: agent.id, name: agent.name };
    }),
  );
}
