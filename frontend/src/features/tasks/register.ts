// The tasks' part of the project channels: the task list follows the task events.
import { registerChannelReceiver } from '@/realtime/projectChannel';
import { receiveTaskEvent } from './channelTasks';

registerChannelReceiver(receiveTaskEvent);
