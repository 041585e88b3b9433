// The security section of the settings pane: the account's e-mail, its password,
// signing out everywhere, the data download and deleting the account.
import { useEffect, useState, type ReactNode } from 'react';
import { exportData, useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { replaceToken, signOut, signOutEverywhere } from '@/seams/session';
import { Button } from '@/ui/Button';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { useAction, useFlash } from '@/ui/useAction';
import { errorText } from '@/lib/errorText';
import { currentSession } from '@/lib/http';
import { emailProblem, passwordProblem } from './rules';
import { changePassword, fetchEmail, updateEmail } from './securityApi';
import { DeleteAccountBlock } from './DeleteAccountBlock';

export function Block({ title, text, children }: { title: string; text: ReactNode; children: ReactNode }) {
  return (
    <section className="space-y-3">
      <div>
        <h3 className="font-semibold">{title}</h3>
        <p className="text-sm text-muted-foreground">{text}</p>
      </div>
      {children}
    </section>
  );
}

const PASSWORD_PLACEHOLDER = '••••••••';

function EmailBlock() {
  const token = useAuthStore((s) => s.token);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  const [email, setEmail] = useState('');
  const [loading, setLoading] = useState(true);
  const save = useAction();
  const [saved, flashSaved] = useFlash(3000);

  useEffect(() => {
    if (!token || !baseUrl) return;
    let live = true;
    fetchEmail()
      .then((found) => live && found !== null && setEmail(found))
      .catch((e: unknown) => console.warn('[SecuritySection] fetchEmail failed:', errorText(e)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [token, baseUrl]);

  const submit = () =>
    void save.run(async () => {
      const problem = emailProblem(email);
      if (problem) throw new Error(problem);
      if (!currentSession()) throw new Error('Not authenticated.');
      setEmail(await updateEmail(email.trim()));
      flashSaved();
    });

  return (
    <Block title="Email" text="Used for password recovery and notifications.">
      <Field label="Email address">
        <Input
          type="email"
          autoComplete="email"
          value={loading ? '' : email}
          disabled={loading}
          placeholder={loading ? 'Loading...' : 'you@example.com'}
          onChange={(e) => setEmail(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
        />
      </Field>
      <Button onClick={submit} disabled={save.busy || loading}>
        {save.busy ? 'Saving...' : saved ? 'Email Updated!' : 'Update Email'}
      </Button>
      <ErrorLine text={save.error} />
    </Block>
  );
}

function PasswordBlock() {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const change = useAction();
  const [changed, flashChanged] = useFlash(3000);

  const submit = () =>
    void change.run(async () => {
      const problem = passwordProblem(current, next, confirm);
      if (problem) throw new Error(problem);
      if (!currentSession()) throw new Error('Not authenticated.');
      const token = await changePassword(current, next);
      // The service signs every other device out; this one carries on with the new token.
      if (token !== null) await replaceToken(token);
      setCurrent('');
      setNext('');
      setConfirm('');
      flashChanged();
    });

  return (
    <Block title="Password" text="Change your account password. Every other device signed in to this account is signed out.">
      <Field label="Current password">
        <Input type="password" autoComplete="current-password" placeholder={PASSWORD_PLACEHOLDER} value={current} onChange={(e) => setCurrent(e.target.value)} />
      </Field>
      <Field label="New password">
        <Input type="password" autoComplete="new-password" placeholder={PASSWORD_PLACEHOLDER} value={next} onChange={(e) => setNext(e.target.value)} />
      </Field>
      <Field label="Confirm new password">
        <Input
          type="password"
          autoComplete="new-password"
          placeholder={PASSWORD_PLACEHOLDER}
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
        />
      </Field>
      <Button onClick={submit} disabled={change.busy}>
        {change.busy ? 'Changing...' : changed ? 'Password Changed!' : 'Change Password'}
      </Button>
      <ErrorLine text={change.error} />
    </Block>
  );
}

function SessionsBlock() {
  const [confirming, setConfirming] = useState(false);
  const out = useAction();
  return (
    <Block
      title="Sessions"
      text="Signed in somewhere you don't recognise? Sign out of Vostrel on every device and browser, including this one. API keys and agent keys keep working; revoke those under API Keys and My agents."
    >
      {confirming ? (
        <div className="flex gap-2">
          <Button variant="destructive" disabled={out.busy} onClick={() => void out.run(signOutEverywhere)}>
            {out.busy ? 'Signing out…' : 'Yes, sign out everywhere'}
          </Button>
          <Button variant="outline" disabled={out.busy} onClick={() => setConfirming(false)}>
            Cancel
          </Button>
        </div>
      ) : (
        <Button variant="outline" onClick={() => setConfirming(true)}>
          Sign out everywhere
        </Button>
      )}
      <ErrorLine text={out.error} />
    </Block>
  );
}

function DataBlock() {
  const download = useAction();
  // A later attempt's failure outranks an earlier success still on show.
  const [done, flashDone] = useFlash(4000);
  return (
    <Block
      title="Your data"
      text="Download a copy of your account as a JSON file: profile, organizations and projects you belong to, messages you sent, your agents, API key details (never the keys themselves), ratings, and security log entries about you."
    >
      <Button
        variant="outline"
        disabled={download.busy}
        onClick={() =>
          void download.run(async () => {
            await exportData(useAuthStore.getState().username);
            flashDone();
          })
        }
      >
        {download.busy ? 'Preparing…' : done && !download.error ? 'Downloaded' : 'Download my data'}
      </Button>
      <ErrorLine text={download.error} />
    </Block>
  );
}

export function SecuritySection() {
  return (
    <div className="space-y-8">
      <h2 data-section-title className="text-xl font-semibold">Security</h2>
      <EmailBlock />
      <PasswordBlock />
      <SessionsBlock />
      <DataBlock />
      <section className="space-y-3 rounded-lg border border-destructive p-4">
        <div>
          <h3 className="font-semibold text-destructive">Delete account</h3>
          <p className="text-sm text-muted-foreground">Permanently delete your Vostrel account. This can&apos;t be undone. Consider downloading your data first.</p>
        </div>
        <DeleteAccountBlock onDeleted={() => signOut({ flushHistory: false })} />
      </section>
    </div>
  );
}
