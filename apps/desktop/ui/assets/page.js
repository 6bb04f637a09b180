// The page's bridge to the native side: a command goes to the window's message handler as JSON
// text and its promise settles with the answer, also JSON text. Events arrive through
// window.__tallyhandEvent(name, payload).

function invoke(command, args = {}) {
  const channel = window.webkit?.messageHandlers?.tallyhand;
  if (!channel) return Promise.reject({ code: "unknown" });
  return channel.postMessage(JSON.stringify({ command, args })).then(
    (text) => JSON.parse(text),
    (error) => {
      let value;
      try {
        value = JSON.parse(String(error?.message ?? error));
      } catch {
        value = String(error);
      }
      throw value;
    },
  );
}

const listeners = new Map();
window.__tallyhandEvent = (name, payload) => {
  for (const listener of listeners.get(name) ?? []) listener(payload);
};
function listen(name, listener) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(listener);
}

for (const name of ["mail:state", "sync:state", "update:state"]) {
  listen(name, (payload) => {
    document.getElementById("last-event").textContent = `${name} ${JSON.stringify(payload)}`;
  });
}

async function showWorkspaceState() {
  const target = document.getElementById("workspace-state");
  try {
    const state = await invoke("workspace_state");
    target.textContent = typeof state === "string" ? state : JSON.stringify(state);
  } catch (error) {
    target.textContent = `error: ${typeof error?.code === "string" ? error.code : "unknown"}`;
  }
  document.title = `Tallyhand: ${target.textContent}`;
}

showWorkspaceState();
