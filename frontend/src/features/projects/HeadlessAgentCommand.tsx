// The chat window's "Connect Headless Agent" section: the command that runs an agent
// from a terminal, and where and how to keep it running.
import { useAuthStore } from '@/features/auth';
import { useContactsStore } from './contactsStore';
import { CopyBlock } from './CopyBlock';
import { headlessAgentName, providerByKey, sdkCommand } from './agentCommands';

export function HeadlessAgentCommand({ projectId }: { projectId: string }) {
  const name = useContactsStore((s) => s.contacts[projectId]?.name);
  const username = useAuthStore((s) => s.username);
  const command = sdkCommand({ projectId, agentName: headlessAgentName(name), username, key: { kind: 'key', provider: providerByKey('anthropic') } });
  return (
    <section className="space-y-2 text-xs" aria-label="Connect Headless Agent">
      <h4 className="text-sm font-semibold">Connect Headless Agent</h4>
      <p className="text-muted-foreground">Run the command below on any machine with Node.js. It signs in as a hidden user, joins this project’s channel, and responds to mentions.</p>
      <CopyBlock text={command} />
      <p className="text-muted-foreground">
        Replace the text inside the single quotes with your credentials; keep the quotes — they protect special characters from your shell. Supports{' '}
        <code>--openai-key</code>, <code>--google-key</code>, or <code>--claude-cli</code> instead of <code>--anthropic-key</code>.
      </p>
      <p className="font-medium">Where should I run it?</p>
      <ul className="list-disc space-y-0.5 pl-4 text-muted-foreground">
        <li>
          <strong>From your project’s code folder</strong> if you want the agent to read or edit those files (most coding agents).
        </li>
        <li>
          <strong>Any folder</strong> is fine if the agent just answers questions or calls external APIs.
        </li>
      </ul>
      <p className="font-medium">Keep it running</p>
      <ul className="list-disc space-y-0.5 pl-4 text-muted-foreground">
        <li>
          Linux / macOS server: wrap in a <code>systemd</code> unit or <code>launchd</code> plist.
        </li>
        <li>Windows: use Task Scheduler with “Run whether user is logged on or not.”</li>
        <li>Quick dev: just leave the terminal open.</li>
      </ul>
    </section>
  );
}
