import { describe, expect, it } from 'vitest';
import { serviceBaseUrl } from './config';

describe('the service address given at run time', () => {
  const LOCAL = 'http://127.0.0.1:8787';
  const PRODUCTION = 'https://api.vostrel.com';
  it.each([
    ['a local build takes a loopback service on another port', LOCAL, 'http://127.0.0.1:40123', 'http://127.0.0.1:40123'],
    ['a local build drops the path of the given address', LOCAL, 'http://localhost:40123/api/', 'http://localhost:40123'],
    ['a local build keeps its own without one', LOCAL, undefined, LOCAL],
    ['a local build refuses a host elsewhere', LOCAL, 'http://example.com:8787', LOCAL],
    ['a local build refuses a non-http scheme', LOCAL, 'javascript:alert(1)', LOCAL],
    ['a local build refuses what is not an address', LOCAL, 42, LOCAL],
    ['a deployment build ignores it', PRODUCTION, 'http://127.0.0.1:40123', PRODUCTION],
  ])('%s', (_name, profileApi, given, expected) => {
    expect(serviceBaseUrl(profileApi, given)).toBe(expected);
  });
});
