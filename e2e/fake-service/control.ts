// Test control endpoints, under /__test/ (never logged, never faulted):
//   GET    /__test/log[?method=POST&path=/api/auth/*]   the request log
//   DELETE /__test/log                                   empties it
//   POST   /__test/seed      {users, orgs, projects, messages, orgInvites,
//                             projectInvites, resetTokens, github, ...}
//   POST   /__test/reset     empties the model, the faults and the log
//   POST   /__test/faults    a FaultSpec (faults.ts) → {data: fault}
//   GET    /__test/faults    the faults with their hit counts
//   DELETE /__test/faults[/:id]
//   GET    /__test/outbox    mails the service "sent" (password resets)
//   GET    /__test/broadcasts[?channel=...]   what the service published
//   GET    /__test/state     a summary of the model (users, orgs, projects)
import { validateFault, type FaultSpec } from './faults.ts';
import { envelope, fail, HttpError } from './reply.ts';
import type { Router } from './router.ts';
import type { FakeService } from './server.ts';

export function registerControl(router: Router, service: FakeService): void {
  const { model, log, faults } = service;

  router.get('/__test/log', ({ query }) =>
    envelope(log.list({ method: query.get('method') ?? undefined, path: query.get('path') ?? undefined })),
  );
  router.delete('/__test/log', () => {
    log.clear();
    return envelope({ cleared: true });
  });

  router.post('/__test/seed', ({ body }) => envelope(service.seed(body)));
  router.post('/__test/reset', () => {
    service.reset();
    return envelope({ reset: true });
  });

  router.post('/__test/faults', ({ body }) => {
    const problems = validateFault(body);
    if (problems.length) throw new HttpError(fail(400, 'BAD_FAULT', problems.join('; ')));
    return envelope(faults.add(body as FaultSpec));
  });
  router.get('/__test/faults', () => envelope(faults.list()));
  router.delete('/__test/faults', () => {
    faults.clear();
    return envelope({ cleared: true });
  });
  router.delete('/__test/faults/:id', ({ params }) => {
    if (!faults.remove(Number(params.id))) throw new HttpError(fail(404, 'NOT_FOUND', 'No such fault.'));
    return envelope({ removed: true });
  });

  router.get('/__test/outbox', () => envelope(model.outbox));
  router.get('/__test/broadcasts', ({ query }) => {
    const channel = query.get('channel');
    return envelope(channel ? model.broadcasts.filter((b) => b.channel === channel) : model.broadcasts);
  });
  router.get('/__test/state', () =>
    envelope({
      users: [...model.users.values()].map((u) => ({ id: u.id, username: u.username, email: u.email, termsVersion: u.termsVersion })),
      sessions: model.sessions.size,
      orgs: [...model.orgs.values()].map((o) => ({ id: o.id, name: o.name, plan: o.plan, members: Object.fromEntries(o.members) })),
      projects: [...model.projects.values()].map((p) => ({ id: p.id, name: p.name, orgId: p.orgId, members: Object.fromEntries(p.members) })),
      checkouts: model.checkouts,
    }),
  );
}
