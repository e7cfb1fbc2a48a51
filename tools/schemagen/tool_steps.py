"""The steps a tool's handler runs its body through. A tool names its step with step= (or the
family for all its tools, `tools step=WORD`) and its body with body= where the body is not the
tool's name without "korvel_"; the generator then writes the handler, which awaits the step with
the body. A step and its bodies are written by hand. The handlers go in the generated source
where they need nothing local to a source, else in client/mcp/gen/FAMILY_binders.inc, which the
family's source includes after its step and bodies; the generator declares the bodies of a step
that says so in the family's header, and then they may be written in any source."""

from dataclasses import dataclass
from typing import Optional

from declaration_error import DeclarationError


@dataclass(frozen=True)
class Step:
    # The expression the handler awaits: {body} is the body, `args` and `context` the handler's
    call: str
    # Whether the handler is written beside the step, in the family's source; else in the
    # generated source
    in_source: bool = True
    # Whether the generator declares the bodies in the family's header, in this namespace under
    # korvel::mcp (none: korvel::mcp) and the body's own, with these parameters after its
    # arguments, and the declarations those parameters need first
    declares: bool = False
    namespace: Optional[str] = None
    params: str = ""
    needs: str = ""


STEPS = {
    # The caller's team from the environment, then a connection, then `TeamCall::BODY(args)`.
    "team": Step("on_team(context, args, &TeamCall::{body})"),
    # The time data first, then `BODY(const TimeCall&, args)`.
    "time": Step("run_time_tool(context, args, &{body})"),
    # The task list and the task the "task" argument names, then `BODY(args, const
    # proto::Task&)`, which gives the change to send.
    "named_task": Step("on_named_task(context, args, &{body})"),
    # A connection of its own, then `BODY(args, node::NodeConnection&)`, its record answered
    # as its text (connection_step.h).
    "connection": Step("on_connection(context, args, &{body})"),
    # The factory board, then `BODY(board, args, request_id)`, which builds the request to a team
    # (factory/factory_team_tools.cpp).
    "factory_team": Step("team_tool(args, context, &{body})"),
    # The agent's id from the environment, then a connection, then `BODY(args, agent,
    # connection)`.
    "agent_session": Step("on_agent_session(context, args, &{body})", declares=True,
                          params="const json::Uuid& agent, node::NodeConnection& connection",
                          needs="namespace korvel::node {\nclass NodeConnection;\n}"),
    # `assistant::BODY(args, endpoint)`, each request on the call's connection.
    "assistant": Step("assistant::{body}(args, context.endpoint)", in_source=False,
                      declares=True, namespace="assistant", params="const Endpoint& endpoint"),
}


def binders_path(family):
    return f"client/mcp/gen/{family}_binders.inc"


class ToolSteps:
    """The step and body of each tool of a table that names one, checked."""

    def __init__(self, table):
        self.bound = {}  # tool name -> (Step, body, the step's word)
        for tool in table.tools:
            family = table.steps.get(tool.where.file) if tool.where else None
            word = tool.step or (family[0] if family else None)
            if word is None:
                if tool.body is not None:
                    raise DeclarationError(f"{tool.where}: body= needs a step, on the tool or "
                                           "its file")
                continue
            if word not in STEPS:
                where = tool.where if tool.step else family[1]
                raise DeclarationError(f"{where}: unknown step '{word}' (one of "
                                       f"{', '.join(sorted(STEPS))})")
            step = STEPS[word]
            body = tool.body or (tool.name[len("korvel_"):] if tool.name.startswith("korvel_")
                                 else tool.name)
            self.bound[tool.name] = (step, body, word)

    def of(self, tool):
        return self.bound.get(tool.name)

    def handler(self, tool, struct):
        """The handler of a bound tool: it awaits the step with the body."""
        step, body, _ = self.bound[tool.name]
        return [f"boost::asio::awaitable<Result<std::string>> run(const {struct}& args, "
                "ToolContext& context) {",
                f"  co_return co_await {step.call.format(body=body)};", "}", ""]

    def needs(self):
        """What the declared bodies' parameters need declared first, outside korvel::mcp."""
        return sorted({step.needs for step, _, _ in self.bound.values()
                       if step.declares and step.needs})

    def declarations(self, tools, struct_name, ns):
        """The declarations of the bodies the generator names, by namespace under korvel::mcp
        (none: korvel::mcp itself)."""
        out = {}
        for tool in tools:
            bound = self.of(tool)
            if bound is None or not bound[0].declares:
                continue
            step, body, _ = bound
            *qualifier, name = body.split("::")
            namespace = "::".join(([step.namespace] if step.namespace else []) + qualifier)
            params = f"const {ns}::{struct_name(tool)}& args"
            if step.params:
                params += ", " + step.params
            out.setdefault(namespace or None, []).append(
                f"// The body of {tool.name}, written by hand.\n"
                f"boost::asio::awaitable<Result<std::string>> {name}({params});")
        return out

    def source_file(self, tools, struct_name, ns, family):
        """The handlers written beside their step, which the family's source includes after it."""
        lines = ["// Generated by tools/schemagen/commandgen.py from the tool declarations; do not "
                 "edit.",
                 f"// The handlers of the {family} tools that run their body through a step of "
                 "the family's", "// source, which includes this after its steps and bodies.", ""]
        handlers = []
        for tool in tools:
            bound = self.of(tool)
            if bound is not None and bound[0].in_source:
                handlers += self.handler(tool, struct_name(tool))
        if not handlers:
            return "\n".join(lines + ["// None of them does.", ""])
        return "\n".join(lines + [f"namespace korvel::mcp::{ns} {{", ""] + handlers +
                         [f"}}  // namespace korvel::mcp::{ns}", ""])
