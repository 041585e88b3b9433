// A project's chat: messages, attachments, the timeline, the composer and sending.
export * from './messagesStore';
export * from './messagesApi';
export * from './attachments';
export * from './messageText';
export * from './sendMessage';
export * from './slots';
export * from './hints';
export * from './localRuns';
export { appendStreamed, endStreamed, flushStreamed } from './streamedText';
export * from './channelMessages';
export * from './rules';
