// Every module the service mounts, in order. A module exports `register(router,
// model)` for its routes and, when it needs the server itself (a WebSocket
// upgrade, a seed key), `mount(service)`. Add new modules here.
import type { Model } from './model.ts';
import type { Router } from './router.ts';
import type { FakeService } from './server.ts';
import * as account from './routes/account.ts';
import * as agents from './routes/agents.ts';
import * as apiKeys from './routes/api-keys.ts';
import * as attachments from './routes/attachments.ts';
import * as auth from './routes/auth.ts';
import * as billing from './routes/billing.ts';
import * as credentials from './routes/credentials.ts';
import * as invites from './routes/invites.ts';
import * as ledger from './routes/ledger.ts';
import * as members from './routes/members.ts';
import * as messages from './routes/messages.ts';
import * as moderation from './routes/moderation.ts';
import * as moderationQueue from './routes/moderation-queue.ts';
import * as network from './routes/network.ts';
import * as orgs from './routes/orgs.ts';
import * as portal from './routes/portal.ts';
import * as projects from './routes/projects.ts';
import * as projectAdmin from './routes/project-admin.ts';
import * as realtime from './routes/realtime.ts';
import * as tasks from './routes/tasks.ts';

export interface ServiceModule {
  register?(router: Router, model: Model): void;
  mount?(service: FakeService): void;
}

export const defaultModules: ServiceModule[] = [
  auth,
  account,
  orgs,
  projects,
  projectAdmin,
  messages,
  invites,
  billing,
  realtime,
  agents,
  network,
  tasks,
  credentials,
  ledger,
  attachments,
  moderation,
  moderationQueue,
  members,
  apiKeys,
  portal,
];
