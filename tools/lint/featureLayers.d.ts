// Types for the front end's test of the layer rule (featureLayers.js).
import type { ESLint, Rule } from 'eslint';

export const featureLayersRule: Rule.RuleModule;
export const layersPlugin: ESLint.Plugin;
