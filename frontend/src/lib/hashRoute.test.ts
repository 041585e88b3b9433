import { describe, expect, it } from 'vitest';
import { currentHashRoute, parseHashRoute, pushMain } from './hashRoute';

describe('hash routes', () => {
  it.each([
    ['#settings', '', { view: 'settings', section: null, projectId: null }],
    ['#settings/', '', { view: 'settings', section: null, projectId: null }],
    ['#settings/billing', '', { view: 'settings', section: 'billing', projectId: null }],
    ['#settings/agents/abc/def', '', { view: 'settings', section: 'agents', projectId: null }],
    ['', '?view=agents', { view: 'settings', section: 'agents', projectId: null }],
    ['#settings/billing', '?view=agents', { view: 'settings', section: 'billing', projectId: null }],
    ['#chat/p-1', '', { view: 'main', section: null, projectId: 'p-1' }],
    ['#chat/', '', { view: 'main', section: null, projectId: null }],
    ['#chat/a%20b', '', { view: 'main', section: null, projectId: 'a b' }],
    ['#settingsx', '', { view: 'main', section: null, projectId: null }],
    ['#whatever', '', { view: 'main', section: null, projectId: null }],
    ['', '', { view: 'main', section: null, projectId: null }],
  ])('%s %s', (hash, search, expected) => {
    expect(parseHashRoute(hash, search)).toEqual(expected);
  });
});

describe('pushing the main view', () => {
  it.each([
    ['/app?view=agents', 'p1', '/app#chat/p1'],
    ['/app?view=agents', null, '/app'],
    ['/app?view=&plan=pro', 'p 2', '/app?plan=pro#chat/p%202'],
    ['/app#settings/general', 'p1', '/app#chat/p1'],
  ])('from %s to project %s goes to %s, the main view', (from, projectId, to) => {
    window.history.replaceState(null, '', from);
    pushMain(projectId);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(to);
    expect(currentHashRoute()).toEqual({ view: 'main', section: null, projectId });
  });
});
