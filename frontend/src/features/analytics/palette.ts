// The console's chart colours, in the order the per-project slices cycle through them.
export const PALETTE = {
  primary: 'hsl(200, 65%, 55%)',
  accent: 'hsl(152, 68%, 40%)',
  purple: 'hsl(280, 60%, 55%)',
  orange: 'hsl(32, 85%, 55%)',
  destructive: 'hsl(346, 84%, 53%)',
  yellow: 'hsl(50, 80%, 55%)',
};

export const card = 'rounded-lg border border-border bg-card p-4';
