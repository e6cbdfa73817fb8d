// Checks every answer the server tests received against the API's
// description: node validate.mjs DOCUMENT.json ANSWERS.jsonl
//
// ANSWERS.jsonl holds one line per answer, {"method", "target", "status",
// "type", "body"}, written by the test servers (tests/support/answer_log.h).
// Each answer is matched to the document's operation by its method and path,
// as the server's route table matches them (a fixed part, then id and action
// segments, further segments ignored); its status must be documented, its
// Content-Type one of the status's media types, and a JSON body valid against
// that media type's schema (JSON Schema 2020-12, checked by Ajv). An answer
// on a path that no operation serves must be the 404 NOT_FOUND envelope.
//
// The document's JSON examples are checked against their schemas as well.
//
// Prints what was covered and every mismatch (route, status, member, what is
// wrong, a target that showed it), then "N passed, N failed", where one check
// is one operation and status that received answers (and one the examples). Exit status 1 on any
// mismatch.
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { createReadStream } from "node:fs";

const [documentPath, answersPath] = process.argv.slice(2);
if (!documentPath || !answersPath) {
  console.error("usage: node validate.mjs DOCUMENT.json ANSWERS.jsonl");
  process.exit(2);
}
const doc = JSON.parse(readFileSync(documentPath, "utf8"));

// The document's schemas under one id, their references rewritten to it.
const COMPONENTS = "https://corvantis.invalid/components";
const rewrite = (node) => {
  if (Array.isArray(node)) return node.map(rewrite);
  if (node === null || typeof node !== "object") return node;
  const out = {};
  for (const [k, v] of Object.entries(node)) {
    out[k] = k === "$ref" && typeof v === "string" && v.startsWith("#/components/schemas/")
      ? `${COMPONENTS}#/$defs/${v.slice("#/components/schemas/".length)}`
      : rewrite(v);
  }
  return out;
};
const ajv = new Ajv2020({ allErrors: true, strict: true, strictTypes: false, strictTuples: false, allowUnionTypes: true });
addFormats(ajv);
ajv.addSchema({ $id: COMPONENTS, $defs: rewrite(doc.components?.schemas ?? {}) });

const deref = (node) => {
  if (node && typeof node.$ref === "string") {
    const target = node.$ref.replace(/^#\//, "").split("/").reduce((n, k) => n?.[k.replace(/~1/g, "/").replace(/~0/g, "~")], doc);
    if (!target) throw new Error(`unresolved reference ${node.$ref}`);
    return deref(target);
  }
  return node;
};

// The operations, most specific first: a path's fixed part up to its first
// parameter must begin the request's path and literal segments after a
// parameter must be equal. A path marked "x-further-segments: ignored"
// matches longer paths too and takes empty parameters (the route then
// refuses them); any other has exactly its segments, none empty.
const operations = [];
for (const [template, item] of Object.entries(doc.paths)) {
  for (const method of ["get", "post", "put", "delete", "patch"]) {
    if (!item[method]) continue;
    const brace = template.indexOf("{");
    const fixed = brace < 0 ? template : template.slice(0, brace);
    const rest = brace < 0 ? [] : template.slice(brace).split("/");
    const prefix = item["x-further-segments"] === "ignored";
    operations.push({
      method: method.toUpperCase(),
      template,
      operation: item[method],
      literals: fixed.length + rest.filter((s) => !s.startsWith("{")).join("/").length,
      matches: (path) => {
        if (brace < 0) return path === template;
        if (!path.startsWith(fixed)) return false;
        const segs = path.slice(fixed.length).split("/");
        if (!prefix && segs.length !== rest.length) return false;
        return rest.every((t, k) => (t.startsWith("{") ? prefix || segs[k] !== "" : segs[k] === t));
      },
    });
  }
}
operations.sort((a, b) => b.literals - a.literals);

const validators = new Map();
function validatorFor(key, schema) {
  if (!validators.has(key)) validators.set(key, ajv.compile(rewrite(schema)));
  return validators.get(key);
}
const notFound = validatorFor("unrouted", { $ref: "#/components/schemas/NotFound" });

const checks = new Map(); // "METHOD template status" -> {answers, failed}
const mismatches = new Map(); // description -> {count, target}
let answers = 0;
let unrouted = 0;
const mediaType = (t) => (t ?? "").trim();

function mismatch(check, what, target) {
  check.failed = true;
  const m = mismatches.get(what) ?? { count: 0, target };
  m.count += 1;
  mismatches.set(what, m);
}

function checkAnswer(a) {
  answers += 1;
  const path = a.target.split("?")[0];
  const op = operations.find((o) => o.method === a.method && o.matches(path));
  const route = op ? `${a.method} ${op.template}` : "(no route)";
  const key = `${route} ${a.status}`;
  const check = checks.get(key) ?? { answers: 0, failed: false };
  checks.set(key, check);
  check.answers += 1;
  if (!op) {
    unrouted += 1;
    let body;
    try { body = JSON.parse(a.body); } catch { body = undefined; }
    if (a.status !== 404 || !notFound(body)) mismatch(check, `${key}: not the 404 NOT_FOUND envelope`, a.target);
    return;
  }
  const response = deref(op.operation.responses?.[String(a.status)]);
  if (!response) return mismatch(check, `${key}: status not documented`, a.target);
  const content = response.content ?? {};
  if (Object.keys(content).length === 0) {
    if (a.body !== "") mismatch(check, `${key}: a body where none is documented`, a.target);
    return;
  }
  const type = mediaType(a.type);
  if (!(type in content)) return mismatch(check, `${key}: Content-Type "${type}" not documented`, a.target);
  const schema = content[type].schema;
  if (!schema || !type.startsWith("application/json")) return;
  let body;
  try {
    body = JSON.parse(a.body);
  } catch {
    return mismatch(check, `${key}: the body is not JSON`, a.target);
  }
  const validate = validatorFor(`${key} ${type}`, schema);
  if (validate(body)) return;
  // One line per member and kind of failure; array indexes folded so that
  // one fault in a long list counts once.
  for (const e of validate.errors) {
    const member = (e.instancePath || "/").replace(/\/\d+(?=\/|$)/g, "/*");
    const detail = e.params && Object.keys(e.params).length ? ` ${JSON.stringify(e.params)}` : "";
    mismatch(check, `${key}: member ${member} ${e.message}${detail} (schema ${e.schemaPath})`, a.target);
  }
}

// The document's own examples, as the build converted them, against their schemas.
const examplesCheck = { answers: 0, failed: false };
for (const o of operations) {
  for (const [status, r] of Object.entries(o.operation.responses ?? {})) {
    for (const [type, media] of Object.entries(deref(r).content ?? {})) {
      if (!media.schema || !type.startsWith("application/json")) continue;
      for (const [name, example] of Object.entries(media.examples ?? {})) {
        if (!("value" in example)) continue;
        const key = `${o.method} ${o.template} ${status}`;
        const validate = validatorFor(`${key} ${type}`, media.schema);
        examplesCheck.answers += 1;
        if (!validate(example.value))
          for (const e of validate.errors)
            mismatch(examplesCheck, `${key}: example "${name}": member ${e.instancePath || "/"} ${e.message}`, "(document)");
      }
    }
  }
}
checks.set("(examples)", examplesCheck);

const lines = createInterface({ input: createReadStream(answersPath), crlfDelay: Infinity });
for await (const line of lines) {
  if (!line.trim()) continue;
  checkAnswer(JSON.parse(line));
}

const documented = [];
for (const o of operations)
  for (const status of Object.keys(o.operation.responses ?? {})) documented.push(`${o.method} ${o.template} ${status}`);
const answered = [...checks.keys()].filter((k) => !k.startsWith("("));
const routesSeen = new Set(answered.map((k) => k.split(" ").slice(0, 2).join(" ")));
const pairsSeen = answered;
console.log(`examples of the document checked: ${examplesCheck.answers}`);
console.log(`answers: ${answers} (${answers - unrouted} on documented routes, ${unrouted} on paths no route serves)`);
console.log(`routes answered: ${routesSeen.size} of ${operations.length}; statuses answered: ${pairsSeen.length} (route and status pairs; ${documented.length} documented)`);
const unseenRoutes = operations.map((o) => `${o.method} ${o.template}`).filter((r) => !routesSeen.has(r));
if (unseenRoutes.length) console.log(`routes no test answered: ${unseenRoutes.join(", ")}`);
for (const [what, m] of [...mismatches.entries()].sort()) console.log(`MISMATCH ${what} [${m.count}x, e.g. ${m.target}]`);
const failed = [...checks.values()].filter((c) => c.failed).length;
console.log(`${checks.size - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
