import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Lazily loaded screens are transformed on first use; on a busy machine that takes seconds.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => cleanup());
