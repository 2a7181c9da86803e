import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The frame embeds exactly three files (page, one script, one stylesheet) and the
// page's policy forbids inline scripts, so nothing may be split off or inlined.
export default defineConfig({
  plugins: [react()],
  build: {
    target: 'es2022',
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
