// Puts the staff moderation console into the settings pane, loaded the first time it is
// shown, and the staff flag that lists it; and a message's moderation and board-post
// controls into the chat window.
import { registerChatSlots } from '@/features/chat';
import { registerSettingsPaneParts, registerSettingsSection } from '@/features/settings';
import { BoardPostActions } from './boardPost';
import { ModerationTrigger } from './moderation';
import { useStaffFlag } from './staffStore';

registerSettingsSection({ id: 'moderation', load: () => import('./ModerationSection').then((m) => m.ModerationSection) });
registerSettingsPaneParts({ useStaffFlag });
registerChatSlots({ ModerationTrigger, BoardPostActions });
