import { describe, expect, it } from 'vitest';
import { pageFor, pages } from './routeLoaders';

describe('pageFor', () => {
  it.each([
    ['/login', pages.login],
    ['/login/', pages.login],
    ['/app', pages.app],
    ['/invite/tok', pages.invite],
    ['/join/project/tok', pages.joinProject],
    ['/reset-password', pages.reset],
    ['/claim/tok', pages.claim],
    ['/portal/tok', pages.portal],
    ['/', pages.notFound],
    ['/invite/a/b', pages.notFound],
    ['/join/project/', pages.notFound],
  ])('starts loading the page the router shows for %s', (path, page) => {
    expect(pageFor(path)).toBe(page);
  });
});
