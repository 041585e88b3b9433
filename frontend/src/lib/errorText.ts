import { ApiError } from './http';

/** The text a screen shows for a thrown value: a service failure's detail, an Error's message, anything else as a string. */
export const errorText = (e: unknown): string => (e instanceof ApiError ? e.detail : e instanceof Error ? e.message : String(e));
