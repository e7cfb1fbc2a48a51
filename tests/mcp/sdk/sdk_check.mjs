// Drives one korvel tool server with the official MCP client over stdio: connect (initialize),
// list the tools, make the calls of the plan, ping and close. The plan is a JSON file:
//   {"command": PATH, "args": [...], "env": {...}, "server": NAME, "tools": [NAMES in order],
//    "calls": [{"name": N, "arguments": {...}, "isError": BOOL, "text": EXACT or
//               "startsWith": PREFIX}], "together": BOOL (all calls sent at once)}
// Any difference, and any line on the server's standard output that is not a JSON-RPC message,
// fails with exit status 1.
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const plan = JSON.parse(readFileSync(process.argv[2], "utf8"));
const problems = [];
const expect = (ok, what) => { if (!ok) problems.push(what); };

const transport = new StdioClientTransport({
  command: plan.command,
  args: plan.args,
  env: plan.env,
  stderr: process.env.SDK_CHECK_STDERR ?? "ignore",
});
transport.onerror = (error) => problems.push(`transport: ${error}`);
const client = new Client({ name: "korvel-sdk-check", version: "1.0.0" });

const limit = setTimeout(() => { console.error("timed out"); process.exit(1); }, 60000);
try {
  await client.connect(transport);
  // The transport names only the pid of the server it started; its end is read from the child
  // process it keeps, which `close` waits for.
  const server = transport._process;
  const info = client.getServerVersion();
  expect(info?.name === plan.server, `server name ${info?.name}`);
  expect(info?.version === "1.15.71", `server version ${info?.version}`);

  const listed = await client.listTools();
  const names = listed.tools.map((t) => t.name);
  expect(JSON.stringify(names) === JSON.stringify(plan.tools),
         `tools ${JSON.stringify(names)}`);
  for (const tool of listed.tools) {
    expect(tool.inputSchema?.type === "object", `${tool.name} schema type`);
    expect(!("required" in tool.inputSchema) || tool.inputSchema.required.length > 0,
           `${tool.name} lists an empty "required"`);
  }

  // With "together", every call is sent before any answer is read: all are in flight at once.
  const ask = (call) => client.callTool({ name: call.name, arguments: call.arguments });
  const results = plan.together ? await Promise.all(plan.calls.map(ask)) : [];
  for (const [at, call] of plan.calls.entries()) {
    const result = plan.together ? results[at] : await ask(call);
    const text = result.content?.[0]?.text ?? "";
    expect(result.isError === call.isError, `${call.name} isError ${result.isError}: ${text}`);
    if ("text" in call) expect(text === call.text, `${call.name} text ${JSON.stringify(text)}`);
    if ("startsWith" in call) {
      expect(text.startsWith(call.startsWith), `${call.name} text ${JSON.stringify(text)}`);
    }
  }

  await client.ping();
  await client.close();
  // Closing its input is the server's orderly stop: it must have ended with status 0 then,
  // before the transport's SIGTERM.
  expect(server.exitCode === 0 && server.signalCode === null,
         `server ended with status ${server.exitCode} signal ${server.signalCode}`);
} catch (error) {
  problems.push(`failed: ${error?.stack ?? error}`);
}
clearTimeout(limit);
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`${plan.server}: ok`);
