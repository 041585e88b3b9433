// Puts the staff moderation console into the settings pane, loaded the first time it is
// shown, and the staff flag that lists it.
import { registerSettingsPaneParts, registerSettingsSection } from '@/features/settings';
import { useStaffFlag } from './staffStore';

registerSettingsSection({ id: 'moderation', load: () => import('./ModerationSection').then((m) => m.ModerationSection) });
registerSettingsPaneParts({ useStaffFlag });
