// A small static server over the built page that answers like the program's scheme: the same
// lookup and fallbacks, content types, the content security policy with the hashes of the
// page's scripts on HTML answers, and the origin header on every answer.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join, relative } from "node:path";

export const policy =
  "default-src 'self'; script-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'; " +
  "base-uri 'none'; form-action 'none'";

function filesBelow(root) {
  const files = new Map();
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(`/${relative(root, path).split("\\").join("/")}`, readFileSync(path));
    }
  };
  walk(root);
  return files;
}

function contentType(path, bytes) {
  if (bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return "image/png";
  const head = bytes.subarray(0, 4).toString("latin1");
  if (head === "wOFF" || head === "wOF2") return "application/font-woff";
  if (/^\s*(<!doctype html|<html)/i.test(bytes.subarray(0, 64).toString("utf8"))) return "text/html";
  const dot = path.lastIndexOf(".");
  if (dot < 0) return "application/octet-stream";
  const types = { js: "text/javascript", mjs: "text/javascript", css: "text/css", json: "application/json", html: "text/html", csv: "text/csv", ico: "image/vnd.microsoft.icon", svg: "image/svg+xml", txt: "text/plain", rtf: "application/rtf", mp4: "video/mp4", bin: "application/octet-stream" };
  return types[path.slice(dot + 1).toLowerCase()] ?? "text/html";
}

function withHashes(scriptHashes) {
  return policy
    .split("; ")
    .map((directive) => (directive.startsWith("script-src ") ? [directive, ...scriptHashes].join(" ") : directive))
    .join("; ");
}

export function startPreviewServer(root) {
  const files = filesBelow(root);
  const hashes = [...files.entries()]
    .filter(([key]) => /\.m?js$/i.test(key))
    .map(([, bytes]) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`);
  const server = createServer((request, response) => {
    let path = decodeURIComponent((request.url ?? "/").split(/[?#]/)[0]);
    if (path.endsWith("/")) path = path.slice(0, -1);
    path = path === "" || path === "/" ? "index.html" : path.replace(/^\//, "");
    const key = [`/${path}`, `/${path}.html`, `/${path}/index.html`, "/index.html"].find((candidate) => files.has(candidate));
    const origin = `http://${request.headers.host}`;
    if (!key) {
      response.writeHead(404, { "Content-Type": "text/plain", "Access-Control-Allow-Origin": origin });
      return response.end();
    }
    const bytes = files.get(key);
    const headers = { "Content-Type": contentType(path, bytes) };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = withHashes(hashes);
    headers["Access-Control-Allow-Origin"] = origin;
    response.writeHead(200, headers);
    response.end(bytes);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })));
}
