import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useContactsStore, type Contact } from './contactsStore';
import { json, raw, startServer, type TestServer } from '@/test/server';
import { signInAt } from '@/test/session';

let server: TestServer;
let projects: unknown[] = [];
let status = 200;

beforeAll(async () => {
  server = await startServer({
    'GET /api/projects': (_req, res) => (status === 200 ? json(res, 200, { projects }) : raw(res, status, '<html>down</html>')),
  });
});
afterAll(() => server.close());
beforeEach(() => {
  useContactsStore.setState({ contacts: {} });
  status = 200;
  signInAt(server.url, 'tok');
});

const s = () => useContactsStore.getState();

describe('contacts store', () => {
  it('loads projects, keeps presence of listed ones and drops the rest', async () => {
    projects = [
      { id: 'p1', name: 'One', ablyChannelName: 'vostrel:project:p1', role: 'admin', messageCount: 4, memberCount: 2 },
      { id: 'p2', name: 'Two', ablyChannelName: 'c2', role: 'member', messageCount: '7' },
    ];
    await s().loadFromServer();
    expect(server.log.at(-1)!.headers.authorization).toBe('Bearer tok');
    s().setOnline('p1', true, 3);
    s().setOnlineAgents('p1', [{ connectionId: 'c', agentName: 'bot' }]);
    expect(s().contacts.p2!.messageCount).toBeNull();

    projects = [{ id: 'p1', name: 'One renamed' }, { id: 'p3', name: 'Three' }];
    await s().loadFromServer();
    const { p1, p3 } = s().contacts as Record<string, Contact>;
    expect(Object.keys(s().contacts).sort()).toEqual(['p1', 'p3']);
    expect(p1).toMatchObject({ name: 'One renamed', isOnline: true, onlineMemberCount: 3, onlineAgents: [{ agentName: 'bot' }], description: null });
    expect(p3).toMatchObject({ isOnline: false, lastSeen: null, onlineAgents: [], orgId: null, createdAt: null });
  });

  it('fails with the status and keeps the previous contacts', async () => {
    projects = [{ id: 'p1', name: 'One' }];
    await s().loadFromServer();
    status = 502;
    await expect(s().loadFromServer()).rejects.toThrow('Failed to load projects: 502');
    expect(Object.keys(s().contacts)).toEqual(['p1']);
  });

  it('tracks presence only for known projects', () => {
    s().upsertContact({ id: 'p1', name: 'One' } as Contact);
    s().setOnline('nope', true, 1);
    expect(s().contacts.nope).toBeUndefined();
    s().setOnline('p1', true, 2);
    s().setOnline('p1', true);
    expect(s().contacts.p1!.onlineMemberCount).toBe(2);
    s().setOnline('p1', false);
    expect(s().contacts.p1).toMatchObject({ isOnline: false, onlineMemberCount: 0 });
    expect(Date.now() - Date.parse(s().contacts.p1!.lastSeen!)).toBeLessThan(5000);
    s().removeContact('p1');
    expect(s().contacts).toEqual({});
  });
});
