// mutate-js.cjs - the mutation points of a piece of JavaScript, for
// scripts/mutate.py: the script on standard input, parsed by acorn
// (Debian's node-acorn, which emscripten brings), a JSON list of points on
// standard output: [start, end, operator, code, replacement], offsets in
// UTF-16 units of the input. Only syntax is known here, not types, so a
// returned value is replaced by undefined whatever it was.
//   NODE_PATH=/usr/share/nodejs node scripts/mutate-js.cjs < script.js
"use strict";
const acorn = require("acorn");

const src = require("fs").readFileSync(0, "utf8");
let ast;
for (const sourceType of ["script", "module"]) {
  try {
    ast = acorn.parse(src, {
      ecmaVersion: "latest",
      sourceType,
      allowReturnOutsideFunction: true,
      allowAwaitOutsideFunction: true,
    });
    break;
  } catch (e) {
    if (sourceType === "module") {
      process.stderr.write(`mutate-js: ${e.message}\n`);
      process.exit(1);
    }
  }
}

const NAMES = {
  "<": "lt", "<=": "le", ">": "gt", ">=": "ge", "==": "eq", "!=": "ne", "===": "seq", "!==": "sne",
  "+": "add", "-": "sub", "*": "mul", "/": "div", "%": "rem", "**": "pow",
  "&": "and", "|": "or", "^": "xor", "<<": "shl", ">>": "shr", ">>>": "ushr",
  "&&": "land", "||": "lor", "??": "nullish", "++": "inc", "--": "dec",
};
// The swaps of each operator, as the common tools define them: a boundary
// moved and a comparison negated, an arithmetic or bitwise operator for its
// counterpart, a logical operator for the other.
const SWAPS = {
  "<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"],
  "==": ["!="], "!=": ["=="], "===": ["!=="], "!==": ["==="],
  "+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["/"], "**": ["*"],
  "&": ["|"], "|": ["&"], "^": ["&"], "<<": [">>"], ">>": ["<<"], ">>>": ["<<"],
  "&&": ["||"], "||": ["&&"], "??": ["&&"],
};
const CATEGORY = (op) =>
  ["<", "<=", ">", ">=", "==", "!=", "===", "!=="].includes(op) ? "relational"
  : ["+", "-", "*", "/", "%", "**"].includes(op) ? "arithmetic"
  : ["<<", ">>", ">>>"].includes(op) ? "shift"
  : ["&&", "||", "??"].includes(op) ? "logical"
  : "bitwise";

const out = [];
const add = (start, end, category, code, replacement) => out.push([start, end, category, code, replacement]);

// The operator's own position: the first occurrence of its text between
// the operands, past comments and parentheses.
function operatorAt(from, to, op) {
  let i = from;
  while (i < to) {
    const c = src[i];
    if (src.startsWith("//", i)) { i = src.indexOf("\n", i); if (i < 0) return -1; continue; }
    if (src.startsWith("/*", i)) { i = src.indexOf("*/", i) + 2; continue; }
    if (c === " " || c === "\t" || c === "\n" || c === "\r" || c === ")") { ++i; continue; }
    return src.startsWith(op, i) ? i : -1;
  }
  return -1;
}

function number(node) {
  const raw = node.raw;
  if (typeof node.value !== "number" || !/^[0-9.]/.test(raw) || /[_n]/.test(raw)) return;
  const v = node.value;
  const hex = /^0[xX]/.test(raw);
  const fmt = (x) => (hex && Number.isInteger(x) ? "0x" + x.toString(16) : String(x));
  const seen = new Set([raw]);
  const put = (code, x) => {
    const text = fmt(x);
    if (seen.has(text)) return;
    seen.add(text);
    add(node.start, node.end, "constant", code, text);
  };
  put("const+1", v + 1);
  if (v >= 1) put("const-1", v - 1);
  if (v !== 0 && v !== 1) put("const0", 0);
}

function condition(test) {
  if (!test) return;
  if (test.type === "Literal" && typeof test.value === "boolean") return;
  const text = src.slice(test.start, test.end);
  add(test.start, test.end, "condition", "cond-neg", `!(${text})`);
  add(test.start, test.end, "condition", "cond-true", "true");
  add(test.start, test.end, "condition", "cond-false", "false");
}

function removable(e) {
  if (e.type === "AwaitExpression" || e.type === "ChainExpression") return removable(e.argument || e.expression);
  if (e.type === "CallExpression" || e.type === "NewExpression") return "rm-call";
  if (e.type === "AssignmentExpression") return "rm-assign";
  if (e.type === "UpdateExpression") return "rm-update";
  return null;
}

function visit(node) {
  switch (node.type) {
    case "BinaryExpression":
    case "LogicalExpression": {
      const swaps = SWAPS[node.operator];
      if (swaps) {
        const at = operatorAt(node.left.end, node.right.start, node.operator);
        if (at >= 0) {
          for (const s of swaps)
            add(at, at + node.operator.length, CATEGORY(node.operator), `${NAMES[node.operator]}-${NAMES[s]}`, s);
        }
      }
      break;
    }
    case "AssignmentExpression": {
      const op = node.operator.slice(0, -1);
      const swaps = node.operator !== "=" && SWAPS[op];
      if (swaps) {
        const at = operatorAt(node.left.end, node.right.start, node.operator);
        if (at >= 0) {
          for (const s of swaps)
            add(at, at + node.operator.length, "assignment", `${NAMES[op]}=-${NAMES[s]}=`, s + "=");
        }
      }
      break;
    }
    case "UpdateExpression": {
      const other = node.operator === "++" ? "--" : "++";
      const at = node.prefix ? node.start : node.end - 2;
      add(at, at + 2, "increment", `${NAMES[node.operator]}-${NAMES[other]}`, other);
      break;
    }
    case "UnaryExpression":
      if (node.operator === "!" || node.operator === "-" || node.operator === "~")
        add(node.start, node.argument.start, "unary", { "!": "rm-not", "-": "rm-neg", "~": "rm-compl" }[node.operator], "");
      break;
    case "IfStatement":
    case "WhileStatement":
    case "DoWhileStatement":
    case "ForStatement":
    case "ConditionalExpression":
      condition(node.test);
      break;
    case "Literal":
      if (typeof node.value === "boolean") add(node.start, node.end, "boolean", "bool-flip", String(!node.value));
      else number(node);
      break;
    case "ExpressionStatement": {
      const code = node.directive ? null : removable(node.expression);
      if (code) add(node.start, node.end, "statement", code, ";");
      break;
    }
    case "ReturnStatement":
      if (node.argument && !(node.argument.type === "Identifier" && node.argument.name === "undefined"))
        add(node.argument.start, node.argument.end, "return", "ret-undefined", "undefined");
      break;
  }
  for (const key of Object.keys(node)) {
    const v = node[key];
    if (Array.isArray(v)) {
      for (const c of v) if (c && typeof c.type === "string") visit(c);
    } else if (v && typeof v.type === "string" && key !== "loc") {
      visit(v);
    }
  }
}

visit(ast);
process.stdout.write(JSON.stringify(out));
