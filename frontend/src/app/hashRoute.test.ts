import { describe, expect, it } from 'vitest';
import { parseHashRoute } from './hashRoute';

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
