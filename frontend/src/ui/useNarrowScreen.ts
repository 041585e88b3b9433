import { useEffect, useState } from 'react';

const NARROW_PX = 768;

/** True while the window is narrower than 768 pixels. */
export function useNarrowScreen(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_PX);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < NARROW_PX);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return narrow;
}
