// Readers for JSON that came from outside (the service, the store file, local storage):
// nothing is trusted to have the shape it should.

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
