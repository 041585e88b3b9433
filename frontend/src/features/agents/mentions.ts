// Whether a text addresses an agent by name, and when two agent names are the same agent.

const REGEX_SPECIAL = /[.*+?^${}()|[\]\\/-]/g;

function literal(text: string): string {
  return text.replace(REGEX_SPECIAL, '\\$&');
}

/**
 * True when the text holds "@" + the agent's name, its words separated by any
 * run of white space or by none, in any case, and not followed by a word character.
 */
export function mentionsAgent(text: string, agentName: string): boolean {
  const name = agentName.trim();
  if (!name || !text) return false;
  const spaced = name.split(/\s+/).map(literal).join('\\s+');
  const compact = literal(name.replace(/\s+/g, ''));
  return new RegExp(`@(?:${spaced}|${compact})(?![A-Za-z0-9_])`, 'i').test(text);
}

function normalName(name: string): string {
  return name.replace(/\s+/g, '').toLowerCase();
}

/** Pairs registrations with the service's agents and presence entries: "Code Reviewer" = "codereviewer". */
export function sameAgentName(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  return normalName(a) === normalName(b);
}
