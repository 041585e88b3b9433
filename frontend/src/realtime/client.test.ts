import { describe, expect, it } from 'vitest';
import { realtimeEndpointFor } from './client';

describe('the realtime endpoint of a service', () => {
  const LOCAL_RT = { endpoint: '127.0.0.1', port: 8787, tls: false };
  it.each([
    ['follows a service that carries it to another port', 'http://127.0.0.1:40123', LOCAL_RT, 'http://127.0.0.1:8787', { endpoint: '127.0.0.1', port: 40123, tls: false }],
    ['stays with the profile service', 'http://127.0.0.1:8787', LOCAL_RT, 'http://127.0.0.1:8787', LOCAL_RT],
    ['stays where the profile names another host', 'http://127.0.0.1:40123', { endpoint: 'rt.example.com', port: 0, tls: true }, 'http://127.0.0.1:8787', { endpoint: 'rt.example.com', port: 0, tls: true }],
    ['stays where the profile names another port', 'http://127.0.0.1:40123', { endpoint: '127.0.0.1', port: 9000, tls: false }, 'http://127.0.0.1:8787', { endpoint: '127.0.0.1', port: 9000, tls: false }],
    ['is the provider for a deployment without its own', 'https://api.vostrel.com', { endpoint: '', port: 0, tls: true }, 'https://api.vostrel.com', { endpoint: '', port: 0, tls: true }],
  ])('%s', (_name, baseUrl, endpoint, profileApi, expected) => {
    expect(realtimeEndpointFor(baseUrl, endpoint, profileApi)).toEqual(expected);
  });
});
