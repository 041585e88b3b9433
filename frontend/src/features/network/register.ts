// Plugs the agent network into the shell: the responder as a background module (it does
// nothing on the web host) and My agents into the settings pane, loaded on first use.
import { registerShellBackground } from '@/seams/slots';
import { registerSettingsSection } from '@/features/settings';
import { NetworkResponder } from './responder/Responder';

registerShellBackground(NetworkResponder);
registerSettingsSection({ id: 'agents', load: () => import('./myAgents/MyAgentsSection').then((m) => m.MyAgentsSection) });
