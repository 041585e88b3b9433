// CORS for the two hosts of the app: the desktop page on vostrel://localhost and
// the web build served from any loopback origin. Other origins get no CORS
// headers, so a browser keeps their pages from reading the answers.

export const DESKTOP_ORIGIN = 'vostrel://localhost';

export function isAllowedOrigin(origin: string | undefined): origin is string {
  if (!origin) return false;
  if (origin === DESKTOP_ORIGIN) return true;
  try {
    const url = new URL(origin);
    return (url.protocol === 'http:' || url.protocol === 'https:') && (url.hostname === '127.0.0.1' || url.hostname === 'localhost');
  } catch {
    return false;
  }
}

/** Headers for an actual (non-preflight) answer. */
export function corsHeaders(origin: string | undefined): Record<string, string> {
  if (!isAllowedOrigin(origin)) return { Vary: 'Origin' };
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Expose-Headers': 'Content-Disposition, Retry-After',
    Vary: 'Origin',
  };
}

/** Headers for a preflight answer, or null when the origin is not allowed. */
export function preflightHeaders(origin: string | undefined, requestHeaders: string | undefined): Record<string, string> | null {
  if (!isAllowedOrigin(origin)) return null;
  return {
    ...corsHeaders(origin),
    'Access-Control-Allow-Methods': 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': requestHeaders || 'Authorization, Content-Type',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin, Access-Control-Request-Headers',
  };
}
