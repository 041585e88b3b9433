export { isDesktop } from './host';
export { onBeforeClose } from './beforeClose';
export { storage, session, STORE_PATH, WEB_PREFIX } from './storage';
export type { Storage, JsonValue } from './storage';
export { loadSettings, saveSettings, defaultSettings, coerceSettings, DEFAULT_API_BASE_URL } from './settings';
export type { AppSettings } from './settings';
export {
  getAgentKey,
  setAgentKey,
  runAgentStream,
  listenEvent,
  openExternal,
  checkForUpdates,
  AGENT_EVENTS,
} from './bridge';
export type { AgentEventName } from './bridge';
