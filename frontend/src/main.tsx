import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { ipc } from './platform/ipc';

function Placeholder() {
  const [settings, setSettings] = useState<string | null>(null);
  useEffect(() => {
    const bridge = ipc();
    if (!bridge) return;
    bridge.invoke('get_settings').then(
      (s) => setSettings(JSON.stringify(s, null, 2)),
      (e) => setSettings(`error: ${String(e)}`),
    );
  }, []);
  return (
    <main className="p-8">
      <h1 className="text-2xl font-semibold">Vostrel</h1>
      {settings !== null && <pre data-testid="settings">{settings}</pre>}
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
