import { useId } from 'react';
import { cn } from './cn';

const BOLT = 'M18.5 2 6 18h8.5L12.5 30 26 13h-8.6L18.5 2Z';

export interface LogoProps {
  size?: number;
  className?: string;
  label?: string;
}

/** The product's mark: a lightning bolt in the current text colour with a soft sheen. */
export function Logo({ size = 24, className, label = 'Vostrel' }: LogoProps) {
  const gradient = useId();
  return (
    <svg
      role="img"
      aria-label={label}
      width={size}
      height={size}
      viewBox="0 0 32 32"
      className={cn('shrink-0', className)}
    >
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#fff" />
          <stop offset="1" stopColor="#fff" stopOpacity="0" />
        </linearGradient>
      </defs>
      <path d={BOLT} fill="currentColor" />
      <path d={BOLT} fill={`url(#${gradient})`} opacity="0.25" />
    </svg>
  );
}
