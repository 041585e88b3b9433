// The two dialog frames the whole front end shares: a general dialog and a confirmation.
import { useEffect, type MouseEvent, type ReactNode } from 'react';
import * as RadixDialog from '@radix-ui/react-dialog';
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { X } from 'lucide-react';
import { Button } from './Button';
import { cn } from './cn';
import { returnFocus, useOpener } from './focusReturn';

const overlayClass = 'fixed inset-0 z-50 bg-black/80 data-[state=open]:animate-in data-[state=open]:fade-in-0';
const panelClass =
  'fixed left-1/2 top-1/2 z-50 flex max-h-[90vh] w-[calc(100%-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-y-auto rounded-lg border bg-background p-6 shadow-lg';

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  /** CSS max-width of the panel; 768 px unless the caller asks otherwise. */
  maxWidth?: number | string;
  className?: string;
  /**
   * False for a dialog that must be answered: no close button, and neither Escape nor a
   * press outside closes it. The page behind stays hidden and unreachable either way.
   */
  dismissable?: boolean;
  children?: ReactNode;
  /** The corner close button is disabled (while the dialog's own request runs). */
  closeDisabled?: boolean;
}

const keepOpen = (e: Event) => e.preventDefault();

let openModals = 0;

/**
 * Makes the application behind an open dialog inert, on top of what the dialog frame does
 * (focus kept inside, the rest hidden from screen readers): nothing there can be clicked,
 * focused or found by the browser's find. The dialogs live in portals beside the root.
 */
function useInertApp(open: boolean) {
  useEffect(() => {
    const root = document.getElementById('root');
    if (!open || !root) return;
    openModals += 1;
    root.inert = true;
    return () => {
      openModals -= 1;
      if (openModals === 0) root.inert = false;
    };
  }, [open]);
}

export function Dialog({ open, onOpenChange, title, description, maxWidth = 768, className, dismissable = true, children, closeDisabled = false }: DialogProps) {
  const opener = useOpener(open);
  useInertApp(open);
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className={overlayClass} />
        <RadixDialog.Content
          className={cn(panelClass, className)}
          style={{ maxWidth }}
          {...(description ? {} : { 'aria-describedby': undefined })}
          {...(dismissable ? {} : { onEscapeKeyDown: keepOpen, onPointerDownOutside: keepOpen, onInteractOutside: keepOpen })}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            returnFocus(opener.current);
          }}
        >
          <div className="space-y-1.5 pr-6">
            <RadixDialog.Title className="text-lg font-bold leading-none">{title}</RadixDialog.Title>
            {description && <RadixDialog.Description className="text-sm text-muted-foreground">{description}</RadixDialog.Description>}
          </div>
          {children}
          {dismissable && (
            <RadixDialog.Close
              aria-label="Close"
              disabled={closeDisabled}
              className="absolute right-4 top-4 rounded-sm opacity-70 hover:opacity-100 focus:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-30"
            >
              <X className="h-4 w-4" />
            </RadixDialog.Close>
          )}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  confirmLabel?: string;
  variant?: 'default' | 'destructive';
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ open, title, description, confirmLabel = 'OK', variant = 'default', onConfirm, onCancel }: ConfirmDialogProps) {
  // The caller closes the dialog from its actions. The buttons keep their alert-dialog
  // roles (focus goes to Cancel first) but stop the frame's own close, which would run
  // the cancel action a second time, or after a confirm.
  const only = (action: () => void) => (e: MouseEvent) => {
    e.preventDefault();
    action();
  };
  const opener = useOpener(open);
  useInertApp(open);
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => !next && onCancel()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className={overlayClass} onClick={onCancel} />
        <AlertDialog.Content
          className={panelClass}
          style={{ maxWidth: 512 }}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            returnFocus(opener.current);
          }}
        >
          <div className="space-y-1.5">
            <AlertDialog.Title className="text-lg font-bold">{title}</AlertDialog.Title>
            <AlertDialog.Description className="text-sm text-muted-foreground">{description}</AlertDialog.Description>
          </div>
          <div className="flex justify-end gap-2">
            <AlertDialog.Cancel asChild>
              <Button variant="outline" onClick={only(onCancel)}>
                Cancel
              </Button>
            </AlertDialog.Cancel>
            <AlertDialog.Action asChild>
              <Button variant={variant === 'destructive' ? 'destructive' : 'default'} onClick={only(onConfirm)}>
                {confirmLabel}
              </Button>
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
