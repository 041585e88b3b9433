// The operations console: an organisation's usage, agent fleet, quotas and audit feed.
// It enters the app only through its register module, so its chart code stays in its own chunk.
export {};
