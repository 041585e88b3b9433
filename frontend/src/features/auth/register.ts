// Gives the settings pane the signed-in name for its General section.
import { registerSettingsPaneParts } from '@/features/settings';
import { useAuthStore } from './authStore';

registerSettingsPaneParts({ useUsername: () => useAuthStore((s) => s.username) });
