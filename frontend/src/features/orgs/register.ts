// Puts the organisation and API-key sections into the settings pane, each loaded the
// first time it is shown, and the pane's organisation menu and active organisation.
import { registerSettingsPaneParts, registerSettingsSection } from '@/features/settings';
import { OrgSwitcher } from './OrgSwitcher';
import { useActiveOrg } from './useActiveOrg';

registerSettingsSection({ id: 'organization', load: () => import('./OrganizationSection').then((m) => m.OrganizationSection) });
registerSettingsSection({ id: 'api-keys', load: () => import('./ApiKeysSection').then((m) => m.ApiKeysSection) });
registerSettingsPaneParts({ OrgSwitcher, useActiveOrg });
