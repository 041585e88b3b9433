// Plugs the realtime connection into the shell: the connection manager while the shell is
// mounted, and closing the client at sign-out.
import { useEffect } from 'react';
import { registerBootHooks, registerShellBackground } from '@/app/slots';
import { closeRealtimeClient } from '@/realtime/client';
import { runConnectionManager } from './realtimeConnection';

function RealtimeConnection() {
  useEffect(() => runConnectionManager(), []);
  return null;
}

registerBootHooks({ closeRealtime: closeRealtimeClient });
registerShellBackground(RealtimeConnection);
