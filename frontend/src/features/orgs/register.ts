// Puts the organisation and API-key sections into the settings pane, each loaded the
// first time it is shown.
import { registerSettingsSection } from '@/features/settings';

registerSettingsSection({ id: 'organization', load: () => import('./OrganizationSection').then((m) => m.OrganizationSection) });
registerSettingsSection({ id: 'api-keys', load: () => import('./ApiKeysSection').then((m) => m.ApiKeysSection) });
