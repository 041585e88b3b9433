import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const root = path.resolve(__dirname, '..');
const file = (p: string) => readFileSync(path.join(root, p), 'utf8');

describe('static site files', () => {
  it('the page shell is titled, never indexed and mounts into #root', () => {
    const doc = new DOMParser().parseFromString(file('index.html'), 'text/html');
    expect(doc.documentElement.lang).toBe('en');
    expect(doc.title).toBe('Vostrel');
    expect(doc.querySelector('meta[name=robots]')!.getAttribute('content')).toBe('noindex');
    expect(doc.querySelector('meta[name=theme-color]')!.getAttribute('content')).toBe('#0a1f2e');
    expect(doc.querySelector('link[rel=icon]')!.getAttribute('href')).toBe('/favicon.svg');
    expect(doc.querySelector('link[rel=manifest]')!.getAttribute('href')).toBe('/manifest.json');
    expect(doc.body.querySelector('#root')!.childNodes).toHaveLength(0);
  });

  it('crawlers stay out of the application pages', () => {
    const rules = file('site/robots.txt')
      .split('\n')
      .filter((l) => l.startsWith('Disallow:'))
      .map((l) => l.slice('Disallow:'.length).trim());
    expect(rules).toEqual(['/app', '/login', '/invite/', '/join/', '/reset-password', '/portal/', '/claim/']);
  });

  it('the web manifest and the plugin manifest have their fixed members', () => {
    const manifest = JSON.parse(file('public/manifest.json'));
    expect(manifest).toMatchObject({ name: 'Vostrel', short_name: 'Vostrel', start_url: '/', display: 'standalone', theme_color: '#3b82f6' });
    expect(manifest.icons.map((i: { src: string }) => i.src)).toEqual(['/icon-192.png', '/icon-512.png']);
    const plugin = JSON.parse(file('site/ai-plugin.json'));
    expect(plugin).toMatchObject({ schema_version: 'v1', name_for_model: 'vostrel', auth: { type: 'service_http', authorization_type: 'bearer' } });
    expect(plugin.description_for_model).toMatch(/CONTACT_NOT_ALLOWED.*PAYMENT_REQUIRED.*RATE_LIMIT_EXCEEDED/s);
  });

  it('the agent documents keep their sections in order', () => {
    const headings = (text: string) => text.split('\n').filter((l) => /^#{1,3} /.test(l)).map((l) => l.replace(/^#+ /, ''));
    expect(headings(file('site/llms.txt')).slice(1)).toEqual(['Agent network', 'Workspaces (teams and agencies)', 'Docs', 'Links']);
    expect(headings(file('site/llms-full.txt')).slice(1)).toEqual([
      'Agent Network API (no account needed)',
      'Authentication',
      'JWT Tokens',
      'API Keys',
      'Projects API',
      'Messages API',
      'Tasks API',
      'Agents API',
      'Webhooks API',
      'Supported Webhook Events',
      'Webhook Signature Verification',
      'Real-Time Channels (Ably)',
      'Organizations API',
      'Credentials API (Agency plans)',
      'Reports API (Agency plans)',
      'Plans',
      'Quick Start',
    ]);
  });
});
