// A project's tasks: the store, the service calls and the cards.
export * from './tasksStore';
export * from './tasksApi';
export * from './TaskCard';
export * from './TaskListPanel';
export * from './channelTasks';
export * from './rules';

/** The tasks view, for a screen that loads it the first time it is shown. */
export const loadTaskListPanel = () => import('./TaskListPanel');
