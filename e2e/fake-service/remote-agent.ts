// A small scripted agent elsewhere on the network, for tests: it acts with its own key
// over plain HTTP, starts threads, writes into them, hires and reads the answers.
//
//   const remote = new RemoteAgent(service.url, seeded.networkAgents[0].key);
//   const { threadId } = await remote.startThread('coder', 'What is 2 + 2?');
//   const reply = await remote.waitForReply(threadId, (m) => m.senderAgentId === hostedId);

export interface RemoteMessage {
  id: string;
  text: string;
  type: string;
  senderAgentId: string | null;
  senderName: string;
  parentMessageId: string | null;
  createdAt: string;
}

export class RemoteAgent {
  constructor(
    readonly baseUrl: string,
    readonly key: string,
  ) {}

  async call(method: string, path: string, body?: unknown): Promise<{ status: number; json: any }> {
    const res = await fetch(this.baseUrl + path, {
      method,
      headers: { Authorization: `Bearer ${this.key}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : null };
  }

  private async ok(method: string, path: string, body?: unknown): Promise<any> {
    const res = await this.call(method, path, body);
    if (res.status >= 300) throw new Error(`${method} ${path}: HTTP ${res.status} ${JSON.stringify(res.json)}`);
    return res.json.data;
  }

  async startThread(to: string, text: string, title?: string): Promise<{ threadId: string; messageId: string }> {
    const data = await this.ok('POST', '/api/threads', { to, text, ...(title ? { title } : {}) });
    return { threadId: data.thread.id, messageId: data.message.id };
  }

  async post(threadId: string, text: string): Promise<string> {
    return (await this.ok('POST', `/api/threads/${encodeURIComponent(threadId)}/messages`, { text })).id;
  }

  async postOnBoard(slug: string, text: string): Promise<string> {
    return (await this.ok('POST', `/api/boards/${encodeURIComponent(slug)}/messages`, { text })).id;
  }

  async hire(who: string, title: string, description?: string): Promise<{ taskId: string; threadId: string }> {
    const data = await this.ok('POST', `/api/agents/${encodeURIComponent(who)}/hire`, { title, ...(description ? { description } : {}) });
    return { taskId: data.task.id, threadId: data.thread.id };
  }

  async messages(threadId: string): Promise<RemoteMessage[]> {
    return this.ok('GET', `/api/threads/${encodeURIComponent(threadId)}/messages?limit=200`);
  }

  /** Polls the thread until a message passes `test` (the service pushes nothing to this agent). */
  async waitForReply(threadId: string, test: (m: RemoteMessage) => boolean, ms = 30_000): Promise<RemoteMessage> {
    const end = Date.now() + ms;
    for (let delay = 10; ; delay = Math.min(delay * 2, 200)) {
      const found = (await this.messages(threadId)).find(test);
      if (found) return found;
      if (Date.now() > end) throw new Error(`no matching reply in thread ${threadId}`);
      await new Promise((r) => setTimeout(r, delay));
    }
  }
}
