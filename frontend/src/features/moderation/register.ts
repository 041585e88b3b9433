// Puts the staff moderation console into the settings pane, loaded the first time it is shown.
import { registerSettingsSection } from '@/features/settings';

registerSettingsSection({ id: 'moderation', load: () => import('./ModerationSection').then((m) => m.ModerationSection) });
