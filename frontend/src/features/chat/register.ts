// Puts the chat screens into the signed-in shell, and the chat's part of the project channels.
import { registerShellSlots } from '@/seams/slots';
import { ChatWindow } from './ChatWindow';
import { ProjectSidebar } from '@/features/projects';
import { registerChannelReceiver } from '@/realtime/projectChannel';
import { receiveChatMessage } from './channelMessages';

registerShellSlots({ Sidebar: ProjectSidebar, ChatWindow });
registerChannelReceiver(receiveChatMessage);
