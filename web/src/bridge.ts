// The one place that knows how the page reaches the native side. Inside the
// Windows program's web view, commands are posted as the JSON text of the
// object (the host only accepts strings) and hello/tick messages arrive as
// already-parsed objects. In an ordinary browser, the headless program's
// browser host carries the same texts over a WebSocket. Everything else in the
// page only sees send(), onMessage() and onConnection().

import type { Command } from './protocol';

export type { Command };

export interface Bridge {
  /** Posts one command; dropped while disconnected (a stale command replayed later would surprise). */
  send(command: Command): void;
  /** Every message from the native side, as a parsed JSON value (not yet checked). */
  onMessage(listener: (message: unknown) => void): void;
  /** Told true once connected, false while the connection is down. */
  onConnection(listener: (connected: boolean) => void): void;
  /** In a browser, an address without the browser host's token: the page can never connect through it. */
  readonly missingToken: boolean;
  readonly kind: 'webview' | 'websocket';
}

interface WebViewLike {
  postMessage(message: string): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

const RECONNECT_FIRST_MS = 500;
const RECONNECT_MAX_MS = 5000;

function webView(): WebViewLike | null {
  const chrome = (window as unknown as { chrome?: { webview?: WebViewLike } }).chrome;
  return chrome && chrome.webview && typeof chrome.webview.postMessage === 'function' ? chrome.webview : null;
}

// A text frame or a message whose data is a string is parsed here; anything
// that is not JSON is dropped so one bad frame cannot stop the page.
function parseIfText(data: unknown): unknown {
  if (typeof data !== 'string') return data;
  try {
    return JSON.parse(data);
  } catch {
    return undefined;
  }
}

class Listeners {
  message: Array<(m: unknown) => void> = [];
  connection: Array<(c: boolean) => void> = [];
  connected = false;

  deliver(raw: unknown): void {
    const message = parseIfText(raw);
    if (message === undefined) return;
    for (const l of this.message) {
      try {
        l(message);
      } catch (error) {
        console.error('korvel: message handler failed', error);
      }
    }
  }

  setConnected(connected: boolean): void {
    this.connected = connected;
    for (const l of this.connection) l(connected);
  }
}

function webViewBridge(view: WebViewLike): Bridge {
  const listeners = new Listeners();
  view.addEventListener('message', (event) => listeners.deliver(event.data));
  const bridge: Bridge = {
    kind: 'webview',
    missingToken: false,
    send(command) {
      view.postMessage(JSON.stringify(command));
    },
    onMessage(l) {
      listeners.message.push(l);
    },
    onConnection(l) {
      listeners.connection.push(l);
      l(true);
    },
  };
  // The host answers "ready" with the hello; do it after the caller had a
  // chance to subscribe, so the hello is never missed.
  queueMicrotask(() => {
    listeners.setConnected(true);
    bridge.send({ cmd: 'ready' });
  });
  return bridge;
}

// In an ordinary browser the page itself does what the Windows program does
// natively for these two: a link opens in a new tab (https only, with the same
// case-sensitive test), and an export becomes a download. The headless program
// does nothing for them, so they are not sent.
function openInBrowser(command: Command): boolean {
  if (command.cmd === 'open') {
    const url = command.url;
    if (typeof url === 'string' && url.length >= 8 && url.startsWith('https://')) {
      window.open(url, '_blank', 'noopener,noreferrer');
    }
    return true;
  }
  if (command.cmd === 'export') {
    const text = typeof command.text === 'string' ? command.text : '';
    const name = typeof command.name === 'string' && command.name !== '' ? command.name : 'Korvel monitor.txt';
    download(name, text, 'text/plain;charset=utf-8');
    return true;
  }
  return false;
}

/**
 * Saves data as a file through the browser's own download, in a browser and
 * in the web view alike. Used for what the "export" command cannot carry:
 * it writes text as UTF-8, which would turn bytes such as F0 into two.
 */
export function download(name: string, data: string | Uint8Array, type: string): void {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([data as BlobPart], { type }));
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function socketBridge(): Bridge {
  const listeners = new Listeners();
  let socket: WebSocket | null = null;
  let delay = RECONNECT_FIRST_MS;
  const token = () => location.hash.replace(/^#/, '');
  // The host refuses every connection without its token; trying would only
  // say "reconnecting" for ever. A token pasted in later starts the tries.
  const missingToken = token() === '';
  if (missingToken) window.addEventListener('hashchange', () => location.reload(), { once: true });

  const open = () => {
    // The token is read again on every attempt: a restarted program has a new
    // one, and pasting its address into this tab then reconnects without a reload.
    const url = 'ws://' + location.host + '/ws?token=' + token();
    let ws: WebSocket;
    try {
      ws = new WebSocket(url);
    } catch {
      retry();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      delay = RECONNECT_FIRST_MS;
      listeners.setConnected(true);
      ws.send(JSON.stringify({ cmd: 'ready' }));
    };
    ws.onmessage = (event) => listeners.deliver(event.data);
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      if (listeners.connected) listeners.setConnected(false);
      retry();
    };
  };
  const retry = () => {
    const wait = delay;
    delay = Math.min(delay * 2, RECONNECT_MAX_MS);
    setTimeout(open, wait);
  };

  if (!missingToken) queueMicrotask(open);
  return {
    kind: 'websocket',
    missingToken,
    send(command) {
      if (openInBrowser(command)) return;
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(command));
    },
    onMessage(l) {
      listeners.message.push(l);
    },
    onConnection(l) {
      listeners.connection.push(l);
      l(listeners.connected);
    },
  };
}

/** Picks the web view when the page runs inside it, else the browser host's WebSocket. */
export function connectBridge(): Bridge {
  const view = webView();
  return view ? webViewBridge(view) : socketBridge();
}
