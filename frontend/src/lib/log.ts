// One way to report what failed in the background: a line that starts with the bracketed
// name of the part that failed ("[agentSync] heartbeat failed: ..."), then the failure as
// text (an Error's message, a service failure's detail), so the console reads alike everywhere.
import { errorText } from './errorText';

export interface Log {
  info(text: string, ...details: unknown[]): void;
  warn(text: string, ...details: unknown[]): void;
  error(text: string, ...details: unknown[]): void;
}

const asText = (d: unknown) => (typeof d === 'string' ? d : errorText(d));

export function logger(name: string): Log {
  const tag = `[${name}]`;
  return {
    info: (text, ...details) => console.info(`${tag} ${text}`, ...details.map(asText)),
    warn: (text, ...details) => console.warn(`${tag} ${text}`, ...details.map(asText)),
    error: (text, ...details) => console.error(`${tag} ${text}`, ...details.map(asText)),
  };
}
