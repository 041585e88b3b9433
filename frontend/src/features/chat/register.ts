// Puts the chat screens into the signed-in shell.
import { registerShellSlots } from '@/app/slots';
import { ChatWindow } from './ChatWindow';
import { ProjectSidebar } from '@/features/projects/ProjectSidebar';

registerShellSlots({ Sidebar: ProjectSidebar, ChatWindow });
