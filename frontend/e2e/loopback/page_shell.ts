// The script the browser tests put into every page before its own (page.addInitScript): the same
// `vorlekShell` that the till's window gives the page, carried over HTTP to the loopback server, with
// events from its server-sent stream.
export const INVOKE_PATH = '/__loopback/invoke';
export const EVENTS_PATH = '/__loopback/events';
export const PICTURE_PATH = '/__loopback/picture';

export const PAGE_SHELL_SCRIPT = `(() => {
  if (window.vorlekShell) return;
  const listeners = new Map();
  let connected = null;
  // Opened on the first subscription; resolves once the server streams to this page, so that every event
  // sent after a subscription is made reaches it.
  const connect = () => {
    connected ??= new Promise((resolve, reject) => {
      const stream = new EventSource(${JSON.stringify(EVENTS_PATH)});
      stream.onopen = () => resolve();
      stream.onerror = () => {
        if (stream.readyState === EventSource.CLOSED) {
          connected = null;
          reject(new Error('the event stream is not available'));
        }
      };
      stream.onmessage = (message) => {
        const { channel, payload } = JSON.parse(message.data);
        for (const handler of [...(listeners.get(channel)?.values() ?? [])]) {
          try { handler(payload); } catch (error) { console.error(error); }
        }
      };
    });
    return connected;
  };
  let nextId = 1;
  const invoke = async (key, args = {}) => {
    const response = await fetch(${JSON.stringify(INVOKE_PATH)}, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ key: String(key), args: JSON.stringify(args ?? {}) }),
    });
    const answer = JSON.parse(await response.text());
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
    return answer.ok;
  };
  const listen = async (event, handler) => {
    await connect();
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => { listeners.get(event)?.delete(id); };
  };
  const pictureAddress = (path) => ${JSON.stringify(PICTURE_PATH)} + '?path=' + encodeURIComponent(String(path));
  Object.defineProperty(window, 'vorlekShell', { value: Object.freeze({ invoke, listen, pictureAddress }) });
})();`;
