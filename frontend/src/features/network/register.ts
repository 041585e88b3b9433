// Plugs the network responder into the shell as a background module (it does nothing
// on the web host).
import { registerShellBackground } from '@/app/hooks';
import { NetworkResponder } from './responder/Responder';

registerShellBackground(NetworkResponder);
