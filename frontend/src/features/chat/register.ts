// Puts the chat screens into the signed-in shell, the projects' pieces into the chat
// window, the stored message counts into the project cards, and the chat's part of the
// project channels.
import { registerShellSlots } from '@/seams/slots';
import { projectChatParts, registerProjectSlots } from '@/features/projects';
import { registerChannelReceiver } from '@/realtime/projectChannel';
import { ChatWindow } from './ChatWindow';
import { ProjectSidebar } from './ProjectSidebar';
import { receiveChatMessage } from './channelMessages';
import { useMessagesStore } from './messagesStore';
import { registerChatSlots } from './slots';

registerShellSlots({ Sidebar: ProjectSidebar, ChatWindow });
registerChatSlots(projectChatParts);
registerProjectSlots({ useStoredMessageCount: (projectId) => useMessagesStore((s) => s.messages[projectId]?.length ?? 0) });
registerChannelReceiver(receiveChatMessage);
