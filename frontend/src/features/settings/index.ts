// The user's settings as the page holds them.
export * from './settingsStore';
