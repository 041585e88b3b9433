// The tasks' part of the project channels: the task list follows the task events.
import './channelTasks';
