// Puts the billing section into the settings pane, loaded the first time it is shown.
import { registerSettingsSection } from '@/features/settings';

registerSettingsSection({ id: 'billing', load: () => import('./BillingSection').then((m) => m.BillingSection) });
