// Modules that plug into the foundation register here (boot hooks, shell screens,
// background services). Each import runs the module's own registerBootHooks /
// registerShellSlots / registerShellBackground calls from src/seams/slots.ts, and the
// features' registrations into each other (settings sections, pane and chat parts).
import '@/features/auth/register';
import '@/features/projects/register';
import '@/features/chat/register';
import '@/features/tasks/register';
import '@/features/agents/register';
import '@/features/settings/register';
import '@/features/account/register';
import '@/features/orgs/register';
import '@/features/billing/register';
import '@/features/network/register';
import '@/features/analytics/register';
import '@/features/moderation/register';
