// Puts the security section into the settings pane, loaded the first time it is shown.
import { registerSettingsSection } from '@/features/settings';

registerSettingsSection({ id: 'security', load: () => import('./SecuritySection').then((m) => m.SecuritySection) });
