// Puts the settings pane into the shell, loaded the first time settings are opened.
import { lazy, Suspense } from 'react';
import { registerShellSlots, type SettingsPaneProps } from '@/seams/slots';
import { Loading } from '@/ui/Loading';

const LazyPane = lazy(() => import('./SettingsPane').then((m) => ({ default: m.SettingsPane })));

function SettingsPaneSlot(props: SettingsPaneProps) {
  return (
    <Suspense fallback={<Loading />}>
      <LazyPane {...props} />
    </Suspense>
  );
}

registerShellSlots({ SettingsPane: SettingsPaneSlot });
