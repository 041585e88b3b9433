// Gives the settings pane the signed-in name for its General section.
import { registerSettingsPaneParts } from '@/features/settings';
import { useSignedInName } from './authStore';

registerSettingsPaneParts({ useUsername: useSignedInName });
