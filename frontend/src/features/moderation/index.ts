// Board moderation, reports to staff and the staff flag.
export * from './staffStore';
export * from './moderationApi';
export * from './trustSafety';
export * from './moderation';
export * from './applyStatus';
export * from './rules';
export * from './boardPost';
