// The entry. It holds no React: it only starts the loads, so that the application's code,
// the web router's and the current page's are all asked for at once, the moment the page
// shell has run this file, instead of the page's after React has arrived and run.
import './index.css';
import { isDesktop } from '@/platform/host';
import { loadWebRouter, startPageLoad } from '@/pages/pageModules';

// The desktop window shows the application itself (hash routes); a browser gets the
// address-based pages. Each is loaded only by the host that needs it.
const loadRoot = isDesktop ? () => import('@/app/App') : loadWebRouter;
if (!isDesktop) startPageLoad(window.location.pathname);
void import('./start').then((m) => m.start(loadRoot));
