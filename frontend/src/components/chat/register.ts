// Puts the chat screens into the signed-in shell.
import { registerShellSlots } from '@/boot/hooks';
import { ChatWindow } from './ChatWindow';
import { ProjectSidebar } from '../sidebar/ProjectSidebar';

registerShellSlots({ Sidebar: ProjectSidebar, ChatWindow });
