// Stands in for an admin section that the user may not open.
import { Lock } from 'lucide-react';
import { Button } from '@/ui/Button';

export function LockPanel({ hasActiveOrg, onGoToOrganization }: { hasActiveOrg: boolean; onGoToOrganization: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <Lock className="h-10 w-10 text-muted-foreground" aria-hidden />
      {hasActiveOrg ? (
        <>
          <h2 className="text-lg font-semibold">Admin access required</h2>
          <p className="max-w-sm text-sm text-muted-foreground">You need to be an admin or owner of your organization to access this section.</p>
        </>
      ) : (
        <>
          <h2 className="text-lg font-semibold">Create an organization</h2>
          <p className="max-w-sm text-sm text-muted-foreground">Create or join an organization to access API Keys, Billing, and Analytics.</p>
          <Button onClick={onGoToOrganization}>Go to Organization</Button>
        </>
      )}
    </div>
  );
}
