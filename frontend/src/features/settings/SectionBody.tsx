// The current section's content: its registered body, loaded on first use when it
// registered a loader, or a plain placeholder while no feature provides it.
import { lazy, Suspense, type LazyExoticComponent } from 'react';
import { settingsSectionBody, type SectionComponent, type SettingsSectionId, type SettingsSectionProps } from './sections';

const lazyBodies = new Map<SettingsSectionId, LazyExoticComponent<SectionComponent>>();

// One lazy component per section for the page's life, so a section loads once.
function lazyBody(id: SettingsSectionId, load: () => Promise<SectionComponent>) {
  let body = lazyBodies.get(id);
  if (!body) {
    body = lazy(async () => ({ default: await load() }));
    lazyBodies.set(id, body);
  }
  return body;
}

export function SectionLoading() {
  return (
    <div role="status" className="animate-pulse p-6 text-sm text-muted-foreground">
      Loading…
    </div>
  );
}

export function SectionBody({ id, ...props }: SettingsSectionProps & { id: SettingsSectionId }) {
  const body = settingsSectionBody(id);
  if (!body) return <p className="p-6 text-sm text-muted-foreground">Not available yet</p>;
  const Body = 'component' in body ? body.component : lazyBody(id, body.load);
  return (
    <Suspense fallback={<SectionLoading />}>
      <Body {...props} />
    </Suspense>
  );
}
