// Joining a project with an invite link or its bare token.
import { useState } from 'react';
import { ArrowLeft } from 'lucide-react';
import { currentSession } from '@/lib/http';
import { WEB_ORIGIN } from '@/platform/config';
import { Button } from '@/ui/Button';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { useContactsStore } from '../contactsStore';
import { inviteToken } from '../projectRules';
import { acceptInvite, reloadProjects } from '../projectsApi';
import type { HandOff } from './CreateWizard';
import { useAction } from '@/ui/useAction';

export const JOINED_NOT_LOADED_TEXT = 'You joined the project, but your project list could not be loaded. Press "Join project" to try again.';

export function JoinWizard({ onBack, onDone }: { onBack: () => void; onDone: HandOff }) {
  const [link, setLink] = useState('');
  const joining = useAction();
  const { busy, error, setError } = joining;

  const join = async () => {
    if (busy) return;
    const token = inviteToken(link);
    if (token === '') {
      setError('Please paste an invite link or token.');
      return;
    }
    if (!currentSession()) {
      setError('Not authenticated.');
      return;
    }
    await joining.run(async () => {
      const r = await acceptInvite(token);
      // 409: the user is a member already (an earlier press joined, and the list then
      // failed to load), so carry on as joined.
      if (!r.ok && r.status !== 409) return setError(r.text);
      if (!(await reloadProjects())) return setError(JOINED_NOT_LOADED_TEXT);
      const contacts = useContactsStore.getState().contacts;
      const joined = r.ok && r.value && contacts[r.value] ? contacts[r.value] : Object.values(contacts).at(-1);
      if (joined) onDone({ id: joined.id, name: joined.name });
    });
  };

  return (
    <div className="mx-auto w-full max-w-xl space-y-4 p-6" data-testid="join-wizard">
      <button type="button" aria-label="Back" onClick={onBack} className="rounded p-1.5 hover:bg-secondary">
        <ArrowLeft className="h-4 w-4" />
      </button>
      <h2 className="text-xl font-semibold">Join a project</h2>
      <p className="text-sm text-muted-foreground">
        Paste an invite link from a team member to join their project. Invite links look like:{' '}
        <code className="break-all text-xs">{WEB_ORIGIN}/join/project/abc123...</code>
      </p>
      <Field label="Invite link or token">
        <Input
          autoFocus
          value={link}
          placeholder="Paste invite link here"
          onChange={(e) => {
            setLink(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void join();
          }}
        />
      </Field>
      <ErrorLine text={error} />
      <Button disabled={busy || link.trim() === ''} onClick={() => void join()}>
        {busy ? 'Joining...' : 'Join project'}
      </Button>
    </div>
  );
}
