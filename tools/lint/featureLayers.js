// The rule that keeps the front end's features in their layers (the list itself is in
// eslint.config.js). A feature may import a feature of a lower layer only: never one beside
// it in its own layer, never one above it. Since every import then points strictly down,
// the features cannot import each other in a circle. Nor may a feature import the
// application (src/app/, which composes them) or the browser host's pages, and the shared
// layers (lib/, ui/, platform/, realtime/, seams/) import no feature, no app and no page.
//
// Every way a module names another counts: import and export ... from, import(), with the
// '@/' alias or a relative path (which is resolved, so '../chat/x' from a feature is seen as
// the chat). The rule reads only specifiers; it needs no type information.
import path from 'node:path';

const SHARED = new Set(['lib', 'ui', 'platform', 'realtime', 'seams']);

/** Which part of src/ a file or import target is in: a feature, app, pages, a shared layer, or null. */
function areaOf(srcDir, file) {
  const rel = path.relative(srcDir, file);
  if (rel.startsWith('..') || path.isAbsolute(rel)) return null;
  const [top, next] = rel.split(path.sep);
  if (top === 'features' && next) return { kind: 'feature', name: next.replace(/\.(ts|tsx)$/, '') };
  if (top === 'app' || top === 'pages') return { kind: top };
  if (SHARED.has(top)) return { kind: 'shared', name: top };
  return null;
}

export const featureLayersRule = {
  meta: {
    type: 'problem',
    docs: { description: 'Features import only features of lower layers; no feature imports app/ or pages/; shared layers import none of them.' },
    schema: [
      {
        type: 'object',
        properties: {
          srcDir: { type: 'string' },
          layers: { type: 'array', items: { type: 'array', items: { type: 'string' } } },
        },
        required: ['srcDir', 'layers'],
        additionalProperties: false,
      },
    ],
    messages: {
      upward: '{{from}} may not import {{to}}: {{why}}. Features import only the layers below their own ({{below}}); what a lower feature needs from a higher one is registered into it.',
      application: 'A feature imports neither app/ (which composes the features) nor pages/: take what it needs from src/seams/ or a registration.',
      shared: 'Shared layers import no feature, app or page.',
      unlisted: 'Feature "{{name}}" has no layer: add it to the list in tools/lint/eslint.config.js.',
      deep: 'Enter a feature through its index.ts (@/features/{{name}}), in import() too.',
    },
  },
  create(context) {
    const [{ srcDir, layers }] = context.options;
    const rank = new Map();
    layers.forEach((layer, i) => layer.forEach((name) => rank.set(name, i)));
    const file = context.filename;
    const from = areaOf(srcDir, file);
    if (!from) return {};
    if (from.kind === 'feature' && !rank.has(from.name)) {
      return { Program: (node) => context.report({ node, messageId: 'unlisted', data: { name: from.name } }) };
    }

    function check(node) {
      const spec = node.value;
      if (typeof spec !== 'string') return;
      let target;
      if (spec.startsWith('@/')) target = path.join(srcDir, spec.slice(2));
      else if (spec.startsWith('./') || spec.startsWith('../')) target = path.resolve(path.dirname(file), spec);
      else return;
      const to = areaOf(srcDir, target);
      if (!to) return;
      if (from.kind === 'shared') {
        if (to.kind !== 'shared') context.report({ node, messageId: 'shared' });
        return;
      }
      if (from.kind !== 'feature' || (to.kind === 'feature' && to.name === from.name)) return;
      if (to.kind === 'app' || to.kind === 'pages') {
        context.report({ node, messageId: 'application' });
        return;
      }
      if (to.kind !== 'feature') return;
      const mine = rank.get(from.name);
      const theirs = rank.get(to.name);
      if (theirs === undefined || theirs >= mine) {
        const why = theirs === undefined ? `"${to.name}" has no layer` : theirs === mine ? 'it stands beside it' : 'it stands above it';
        const below = layers.slice(0, mine).flat().join(', ') || 'none';
        context.report({ node, messageId: 'upward', data: { from: from.name, to: to.name, why, below } });
      }
    }

    /** A feature's import() of another feature names its index, as its static imports do. */
    function checkDynamic(node) {
      check(node);
      const spec = node.value;
      const deep = typeof spec === 'string' && /^@\/features\/([^/]+)\//.exec(spec);
      if (deep && from.kind === 'feature' && from.name !== deep[1]) {
        context.report({ node, messageId: 'deep', data: { name: deep[1] } });
      }
    }

    return {
      ImportDeclaration: (n) => check(n.source),
      ExportNamedDeclaration: (n) => n.source && check(n.source),
      ExportAllDeclaration: (n) => check(n.source),
      ImportExpression: (n) => n.source.type === 'Literal' && checkDynamic(n.source),
    };
  },
};

export const layersPlugin = { rules: { 'feature-layers': featureLayersRule } };
