// Puts the operations console into the settings pane, loaded (with its chart code) the
// first time it is shown.
import { registerSettingsSection } from '@/features/settings';

registerSettingsSection({ id: 'analytics', load: () => import('./AnalyticsSection').then((m) => m.AnalyticsSection) });
