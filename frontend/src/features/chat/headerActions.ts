// The chat header's project actions as one list: a wide window draws them as buttons,
// a narrow one as the entries of its "More actions" menu, so the two never disagree on
// who may do what.
import { Bot, Trash2, UserPlus, type LucideIcon } from 'lucide-react';

export interface HeaderAction {
  /** The menu entry's text; also the button's tooltip unless `title` says otherwise. */
  label: string;
  title?: string;
  /** The button's face: an icon, a short text, or both; with no text the label names it. */
  icon?: LucideIcon;
  text?: string;
  run: () => void;
}

export interface HeaderActionInput {
  admin: boolean;
  hasMessages: boolean;
  /** The board button shows (a manager of a board or project that has the dialog), and whether it is public already. */
  board: { shown: boolean; public: boolean };
  connect?: () => void;
  openBoard: () => void;
  toggleInvite: () => void;
  confirmClear: () => void;
}

export function headerActions(i: HeaderActionInput): HeaderAction[] {
  const boardLabel = i.board.public ? 'Public board settings' : 'Publish as a public board';
  return [
    ...(i.admin && i.connect ? [{ label: 'Connect agent', title: 'Connect an agent', icon: Bot, text: 'Agent', run: i.connect }] : []),
    ...(i.board.shown ? [{ label: boardLabel, text: i.board.public ? 'Board' : 'Publish', run: i.openBoard }] : []),
    ...(i.admin ? [{ label: 'Invite member', icon: UserPlus, run: i.toggleInvite }] : []),
    ...(i.hasMessages ? [{ label: 'Clear chat history', icon: Trash2, text: 'Clear', run: i.confirmClear }] : []),
  ];
}
