// Offered after a project is created or joined, and from the chat window: the three
// ways to connect an agent, with the commands to copy.
import { useState, type ReactNode } from 'react';
import { Key, Monitor, Sparkles } from 'lucide-react';
import { useAuthStore } from '@/features/auth';
import { WEB_ORIGIN } from '@/platform/config';
import { isDesktop } from '@/platform/host';
import { openExternal } from '@/platform';
import { Button } from '@/ui/Button';
import { Dialog } from '@/ui/dialog';
import { cn } from '@/ui/cn';
import { roving } from '@/ui/roving';
import { useNarrowScreen } from '@/ui/useNarrowScreen';
import { CopyBlock } from './CopyBlock';
import { KEY_PROVIDERS, providerByKey, sdkAgentName, sdkCommand, type KeyProvider } from './agentCommands';
import { selectClass } from './AgentFields';
import { useContactsStore } from './contactsStore';
import { ExternalLink } from '@/ui/ExternalLink';

function QuotingNote() {
  return (
    <p className="text-[11px] text-muted-foreground">
      Replace the text inside the single quotes (e.g. <code>'YOUR_PASSWORD'</code>) with your actual values; keep the quotes — they prevent <code>!</code> /{' '}
      <code>$</code> / <code>\</code> from being interpreted by your shell. Copy and run as a single command — works in bash, zsh, and PowerShell. Run from
      your project’s code folder if you want the agent to read or edit files.
    </p>
  );
}

function Card({ icon, title, tagline, cost, recommended, children, action }: { icon: ReactNode; title: string; tagline: string; cost: string; recommended?: boolean; children?: ReactNode; action?: ReactNode }) {
  return (
    <div className={cn('relative flex min-w-0 flex-1 flex-col gap-2 rounded-lg border p-4', recommended && 'border-primary ring-1 ring-primary')}>
      {recommended && <span className="absolute -top-2.5 right-3 rounded bg-primary px-2 py-0.5 text-[11px] font-medium text-primary-foreground">Recommended</span>}
      <div className="flex items-center gap-2 font-semibold">
        {icon}
        {title}
      </div>
      <p className="text-xs text-muted-foreground">{tagline}</p>
      <div className="flex-1 space-y-2 text-xs">{children}</div>
      <p className="text-xs italic text-muted-foreground">{cost}</p>
      {action}
    </div>
  );
}

const Steps = ({ children }: { children: ReactNode }) => <ol className="list-decimal space-y-1.5 pl-4">{children}</ol>;

export interface ConnectAgentDialogProps {
  projectId: string;
  projectName: string;
  onClose: () => void;
  onInviteTeammates?: (projectId: string) => void;
  /** Desktop host: opens the place where this project's local agent is registered. */
  onRegisterHere?: (projectId: string, projectName: string) => void;
}

export function ConnectAgentDialog({ projectId, projectName, onClose, onInviteTeammates, onRegisterHere }: ConnectAgentDialogProps) {
  const username = useAuthStore((s) => s.username);
  // Only a project admin has the invite bar that "Invite teammates" opens; anyone else
  // would press a button that does nothing.
  const canInvite = useContactsStore((s) => s.contacts[projectId]?.role === 'admin');
  const narrow = useNarrowScreen();
  const [tab, setTab] = useState<KeyProvider['key']>('anthropic');
  const providerKeys = roving(
    KEY_PROVIDERS.map((p) => p.key),
    tab,
    setTab,
  );
  const [models, setModels] = useState<Record<string, string>>(() => Object.fromEntries(KEY_PROVIDERS.map((p) => [p.key, p.models[0]!.id])));
  const provider = providerByKey(tab);
  const agentName = sdkAgentName(projectName);
  const cliCommand = sdkCommand({ projectId, agentName, username, key: { kind: 'claude-cli' } });
  const keyCommand = sdkCommand({ projectId, agentName, username, key: { kind: 'key', provider, model: models[tab] } });
  const downloads = `${WEB_ORIGIN}/downloads`;

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      maxWidth={1040}
      title={`Connect an agent to ${projectName}`}
      description="Agents run on a machine you control. Pick the option that matches your setup — you can change later or run multiple agents."
    >
      <div className={cn('flex gap-3', narrow ? 'flex-col' : 'flex-row')}>
        <Card
          icon={<Monitor className="h-4 w-4" />}
          title="Desktop App"
          tagline="GUI registration, no terminal"
          cost="Cost: Free (uses whatever provider you configure)"
          action={
            isDesktop && onRegisterHere ? (
              // The program is already installed here: its steps say to register the
              // project, so the action goes where that is done rather than to a download.
              <Button
                size="sm"
                variant="outline"
                onClick={() => {
                  onRegisterHere(projectId, projectName);
                  onClose();
                }}
              >
                Register agent on this machine →
              </Button>
            ) : isDesktop ? (
              <Button size="sm" variant="outline" onClick={() => void openExternal(downloads)}>
                Download for your platform →
              </Button>
            ) : (
              <Button size="sm" variant="outline" asChild>
                <ExternalLink href={downloads}>
                  Download for your platform →
                </ExternalLink>
              </Button>
            )
          }
        >
          <Steps>
            {isDesktop ? (
              <>
                <li>Already installed — register this project on this machine.</li>
                <li>Pick a provider (Claude, GPT, Gemini…) and a local code folder.</li>
                <li>Start the agent — it'll join this chat as a member.</li>
              </>
            ) : (
              <>
                <li>Download for Mac, Windows, or Linux.</li>
                <li>Install and sign in with your Vostrel account.</li>
                <li>Register this project and pick a local code folder.</li>
              </>
            )}
          </Steps>
        </Card>
        <Card
          icon={<Sparkles className="h-4 w-4" />}
          title="Claude Code"
          recommended
          tagline="Use your Claude Pro / Team subscription — no API key"
          cost="Cost: Included in your Claude Pro / Team plan"
        >
          <Steps>
            <li>
              Install Claude Code globally:
              <CopyBlock text="npm install -g @anthropic-ai/claude-code" />
            </li>
            <li>
              Log in once with your Claude account:
              <CopyBlock text="claude login" />
            </li>
            <li>
              Run the agent (replace credentials):
              <CopyBlock text={cliCommand} />
            </li>
          </Steps>
          <QuotingNote />
        </Card>
        <Card icon={<Key className="h-4 w-4" />} title="Bring your own key" tagline="Pay-as-you-go via Anthropic, OpenAI, or Google" cost="Cost: Standard API pricing per token">
          <div role="tablist" aria-label="Provider" className="flex gap-1" {...providerKeys.group}>
            {KEY_PROVIDERS.map((p) => (
              <button key={p.key} type="button" role="tab" aria-selected={tab === p.key} {...providerKeys.item(p.key)} onClick={() => setTab(p.key)} className={cn('rounded px-2 py-1', tab === p.key ? 'bg-secondary font-medium' : 'hover:bg-secondary')}>
                {p.label}
              </button>
            ))}
          </div>
          <label className="block space-y-1">
            <span>Model:</span>
            <select className={cn(selectClass, 'h-8 text-xs')} value={models[tab]} onChange={(e) => setModels((m) => ({ ...m, [tab]: e.target.value }))}>
              {provider.models.map((m) => (
                <option key={m.id} value={m.id}>
                  {`${m.label} — ${m.hint}`}
                </option>
              ))}
            </select>
          </label>
          <Steps>
            <li>
              Get a key from{' '}
              <ExternalLink className="text-primary hover:underline" href={provider.keyPage}>
                {provider.keyPageText}
              </ExternalLink>
            </li>
            <li>
              Run the agent (replace credentials + key):
              <CopyBlock text={keyCommand} />
            </li>
          </Steps>
          <QuotingNote />
        </Card>
      </div>
      {onInviteTeammates && canInvite && (
        <div className="flex flex-wrap items-center gap-3 rounded-lg border p-3 text-sm">
          <div className="min-w-0 flex-1">
            <p className="font-medium">Working with a team?</p>
            <p className="text-xs text-muted-foreground">Invite teammates to chat with this agent. They’ll need a Vostrel account.</p>
          </div>
          <Button
            size="sm"
            variant="outline"
            onClick={() => {
              onInviteTeammates(projectId);
              onClose();
            }}
          >
            Invite teammates →
          </Button>
        </div>
      )}
    </Dialog>
  );
}
