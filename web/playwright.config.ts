import { defineConfig } from '@playwright/test';
import { chromiumArgs, systemChromium } from './chromium';

export default defineConfig({
  testDir: 'tests',
  fullyParallel: true,
  workers: process.env.CI ? 2 : 4,
  timeout: 30000,
  retries: 0,
  reporter: [['list'], ['json', { outputFile: '../build/page/results.json' }]],
  outputDir: '../build/page/test-output',
  use: {
    browserName: 'chromium',
    viewport: { width: 1180, height: 760 },
    launchOptions: { executablePath: systemChromium(), args: chromiumArgs },
  },
});
