// The page against the real headless program ("korvel --web"), each test
// with a program and a home folder of its own, in Debian's Chromium.
import { defineConfig } from '@playwright/test';
import { chromiumArgs, systemChromium } from '../chromium';

export default defineConfig({
  testDir: '.',
  testMatch: '*.spec.ts',
  fullyParallel: true,
  workers: 2,
  timeout: 60000,
  retries: 0,
  reporter: [['list'], ['json', { outputFile: '../../build/webhost/results.json' }]],
  outputDir: '../../build/webhost/test-output',
  use: {
    browserName: 'chromium',
    viewport: { width: 1180, height: 760 },
    launchOptions: { executablePath: systemChromium(), args: chromiumArgs },
  },
});
