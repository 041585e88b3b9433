// The realtime provider of the fake service: the token endpoint, the connectivity
// check ably-js makes, and the WebSocket endpoint (realtime/server.ts) mounted on the
// service's own port. What the service stores is broadcast through it.
import type { Model } from '../model.ts';
import { ok } from '../reply.ts';
import type { Router } from '../router.ts';
import type { FakeService } from '../server.ts';
import { requireUser } from '../session.ts';
import { RealtimeServer, type Capability } from '../realtime/server.ts';

const servers = new WeakMap<Model, RealtimeServer>();

/** The realtime endpoint of a running fake service (tests read its publish log). */
export function realtimeOf(service: FakeService): RealtimeServer {
  const rt = servers.get(service.model);
  if (!rt) throw new Error('the realtime module is not mounted');
  return rt;
}

/** After a reset of the model, the realtime state is dropped too (once per reset). */
function fresh(model: Model): RealtimeServer | undefined {
  const rt = servers.get(model);
  model.slot('realtime.generation', () => {
    rt?.reset();
    return true;
  });
  return rt;
}

export function register(router: Router, model: Model): void {
  router.post('/api/ably/token', (ctx) => {
    const user = requireUser(model, ctx);
    const rt = fresh(model);
    if (!rt) throw new Error('the realtime module is not mounted');
    // The token covers the user's own channel and the channels of their projects now.
    const capability: Capability = { [`vostrel:user:${user.id}`]: ['subscribe'] };
    for (const project of model.projectsOf(user.id)) capability[project.ablyChannelName] = ['*'];
    return ok(rt.issueToken(user.id, capability));
  });

  router.get('/realtime/connectivity', () => ({ status: 200, text: 'yes' }));
}

export function mount(service: FakeService): void {
  const rt = new RealtimeServer();
  servers.set(service.model, rt);
  service.registerUpgrade((req, socket, head) => {
    fresh(service.model);
    return rt.handleUpgrade(req, socket, head);
  });
  service.model.setBroadcaster((channel, message) => {
    fresh(service.model);
    rt.publish(channel, message.name, message.data);
  });
  service.server.on('close', () => rt.close());
}
