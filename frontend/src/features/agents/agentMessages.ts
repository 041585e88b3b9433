// An agent's message stored with the service under the agent's own id: a run's reply,
// its failure, a hand-off. An agent the service does not know yet is registered first;
// a message that cannot be stored is a value saying why, for the bubble to show.
import { MessageApiError, persistMessage } from '@/features/chat';
import { ensureAgent, findRegistration, type LocalProject } from '@/features/projects';
import { currentSession } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import { logger } from '@/lib/log';

const log = logger('useAbly');

export type PostResult = { ok: true } | { ok: false; reason: string };

/** Stores a message under the agent's service id, registering the agent first when needed. */
export async function postAgentMessage(
  registration: LocalProject,
  message: { id: string; type: 'message' | 'response' | 'error'; text: string; parentMessageId?: string | null },
): Promise<PostResult> {
  if (!currentSession()) return { ok: false, reason: 'not signed in to the server' };
  let agentId = findRegistration(registration.projectId, registration.agentName)?.agentId ?? registration.agentId;
  if (!agentId) {
    const ensured = await ensureAgent(registration);
    if (!ensured.ok) {
      log.warn(
        `agent "${registration.agentName}" is not registered with the server; message ${message.id} not delivered`,
      );
      return { ok: false, reason: `this agent could not be registered with the server (${ensured.message})` };
    }
    agentId = ensured.agentId;
  }
  try {
    await persistMessage(registration.projectId, { ...message, agentId });
    return { ok: true };
  } catch (e) {
    const reason = e instanceof MessageApiError ? `${e.detail} (HTTP ${e.status})` : errorText(e);
    log.warn('postAgentMessage failed:', reason);
    return { ok: false, reason };
  }
}
