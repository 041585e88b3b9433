// The settings pane's "Projects" section: every project the user belongs to, with this
// machine's agents on it, invite links, leaving, deleting and creating projects.
import { memo, useMemo, useState } from 'react';
import { Bot } from 'lucide-react';
import { useAuthStore } from '@/features/auth';
import { useStoredMessageCount } from './slots';
import { WEB_ORIGIN } from '@/platform/config';
import { isDesktop } from '@/platform/host';
import { Button } from '@/ui/Button';
import { ConfirmDialog } from '@/ui/dialog';
import { useContactsStore, type Contact } from './contactsStore';
import { CreateProjectForm } from './CreateProjectForm';
import { InviteLinks } from './InviteLinks';
import { forgetProject } from './localAgents';
import { plural } from './projectRules';
import { deleteProject, joinAsMember, leaveProject, reloadProjects } from './projectsApi';
import { NoticeLine, Registrations, type Notice } from './Registrations';
import { ExternalLink } from '@/ui/ExternalLink';
import { initialOf } from '@/lib/initial';
import { useAction } from '@/ui/useAction';

const createdText = (iso: string | null) => {
  if (!iso) return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : `Created ${d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' })}`;
};

function roleBadge(contact: Contact, userId: string | null): string {
  if (contact.role === 'org-admin') return 'org';
  if (userId && contact.ownerId === userId) return 'creator';
  return contact.role;
}

type Confirm = { kind: 'leave' | 'delete'; projectId: string } | null;

const ProjectCard = memo(function ProjectCard({ contact, onConfirm }: { contact: Contact; onConfirm: (c: Confirm) => void }) {
  const userId = useAuthStore((s) => s.userId);
  // A second click while joining would ask for a membership that the first one is making.
  const joining = useAction();
  const stored = useStoredMessageCount(contact.id);
  const orgAdmin = contact.role === 'org-admin';
  const admin = contact.role === 'admin';
  const counts = [
    contact.memberCount !== null ? plural(contact.memberCount, 'member') : null,
    plural(Math.max(contact.messageCount ?? 0, stored), 'message'),
    contact.onlineAgents.length > 0 ? `${plural(contact.onlineAgents.length, 'agent')} online` : null,
    createdText(contact.createdAt),
  ].filter(Boolean);

  return (
    // Cards out of view skip layout and paint until scrolled to: a long list opens at once.
    <li className="space-y-3 rounded-lg border p-4 [contain-intrinsic-size:auto_9rem] [content-visibility:auto]" data-testid="project-card">
      <div className="flex items-start gap-3">
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-secondary font-semibold">{initialOf(contact.name)}</span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h3 className="truncate font-semibold">{contact.name}</h3>
            <span className="rounded bg-secondary px-1.5 py-0.5 text-[11px] text-muted-foreground">{roleBadge(contact, userId)}</span>
          </div>
          {contact.description && <p className="line-clamp-2 break-words text-sm text-muted-foreground">{contact.description}</p>}
          <p className="text-xs text-muted-foreground">{counts.join(' · ')}</p>
        </div>
      </div>
      {contact.onlineAgents.length > 0 && (
        <ul className="space-y-0.5 text-xs">
          {contact.onlineAgents.map((a) => (
            <li key={a.connectionId} className="flex items-center gap-1.5">
              <Bot className="h-3.5 w-3.5 text-emerald-500" aria-hidden />
              {a.agentName}
              {a.machineName && <span className="text-muted-foreground">on {a.machineName}</span>}
            </li>
          ))}
        </ul>
      )}
      {isDesktop && !orgAdmin && <Registrations contact={contact} />}
      {admin && <InviteLinks projectId={contact.id} />}
      <div className="flex flex-wrap gap-2">
        {orgAdmin && (
          <Button
            size="sm"
            variant="outline"
            disabled={joining.busy}
            onClick={() => void joining.run(() => joinAsMember(contact.id).then((r) => r.ok && reloadProjects()))}
          >
            Join project
          </Button>
        )}
        {!orgAdmin && (
          <Button size="sm" variant="ghost" onClick={() => onConfirm({ kind: 'leave', projectId: contact.id })}>
            Leave project
          </Button>
        )}
        {admin && (
          <Button size="sm" variant="ghost" className="text-destructive" onClick={() => onConfirm({ kind: 'delete', projectId: contact.id })}>
            Delete project
          </Button>
        )}
      </div>
    </li>
  );
});

export function ProjectsSection() {
  const contacts = useContactsStore((s) => s.contacts);
  const list = useMemo(() => Object.values(contacts).sort((a, b) => a.name.localeCompare(b.name)), [contacts]);
  const [creating, setCreating] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);

  const run = async (c: NonNullable<Confirm>) => {
    setConfirm(null);
    const r = c.kind === 'leave' ? await leaveProject(c.projectId) : await deleteProject(c.projectId);
    // Failures change nothing and show nothing.
    if (!r.ok) return;
    useContactsStore.getState().removeContact(c.projectId);
    await forgetProject(c.projectId);
  };

  return (
    <div className="space-y-4">
      <h2 data-section-title className="text-xl font-semibold">Projects</h2>
      {isDesktop ? (
        <p className="text-sm text-muted-foreground">All projects you belong to. Projects registered on this machine will run an AI agent.</p>
      ) : (
        <div className="space-y-1 rounded-lg border p-4 text-sm">
          <p className="font-semibold">You’re on the web client</p>
          <p className="text-muted-foreground">Agents need a host machine to run. Install the Desktop App to manage local agents, or use the headless CLI on any server.</p>
          <div className="flex gap-4">
            <ExternalLink className="text-primary hover:underline" href={`${WEB_ORIGIN}/downloads`}>
              Get the Desktop App →
            </ExternalLink>
            <ExternalLink className="text-primary hover:underline" href={`${WEB_ORIGIN}/downloads#cli`}>
              View headless CLI option
            </ExternalLink>
          </div>
        </div>
      )}
      {list.length === 0 ? (
        <p className="text-sm text-muted-foreground">No projects yet. Create one below.</p>
      ) : (
        <ul className="space-y-3">
          {list.map((c) => (
            <ProjectCard key={c.id} contact={c} onConfirm={setConfirm} />
          ))}
        </ul>
      )}
      <NoticeLine notice={notice} />
      {creating ? (
        <CreateProjectForm onClose={() => setCreating(false)} onNotice={setNotice} />
      ) : (
        <Button variant="outline" onClick={() => setCreating(true)}>
          + Create new project
        </Button>
      )}
      <ConfirmDialog
        open={confirm !== null}
        title={confirm?.kind === 'delete' ? 'Delete project' : 'Leave project'}
        description={
          confirm?.kind === 'delete'
            ? 'Delete this project? This will remove it for ALL members and cannot be undone.'
            : 'Leave this project? You will need to be re-invited to rejoin.'
        }
        confirmLabel={confirm?.kind === 'delete' ? 'Delete' : 'Continue'}
        variant="destructive"
        onConfirm={() => confirm && void run(confirm)}
        onCancel={() => setConfirm(null)}
      />
    </div>
  );
}
