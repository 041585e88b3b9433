// Puts the chat screens into the signed-in shell, and the chat's part of the project channels.
import { registerShellSlots } from '@/app/slots';
import { ChatWindow } from './ChatWindow';
import { ProjectSidebar } from '@/features/projects/ProjectSidebar';
import './channelMessages';

registerShellSlots({ Sidebar: ProjectSidebar, ChatWindow });
