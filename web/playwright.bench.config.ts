import { defineConfig } from '@playwright/test';
import { chromiumArgs, systemChromium } from './chromium';

export default defineConfig({
  testDir: 'bench',
  workers: 1,
  timeout: 20 * 60 * 1000,
  reporter: [['list']],
  outputDir: '../build/page/bench-output',
  use: {
    browserName: 'chromium',
    viewport: { width: 1180, height: 760 },
    launchOptions: {
      executablePath: systemChromium(),
      args: [...chromiumArgs, '--enable-precise-memory-info', '--js-flags=--expose-gc'],
    },
  },
});
