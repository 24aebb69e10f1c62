"""Scripted replies the RTC service's HTTP endpoints share: rules a test posts
(which requests they match, how many times, the reply to give, whether to
hold the request until a release), the held requests, and the control API
around them (/__control/<side>/: requests, scripts, config, held; POST
config, script, release, reset).
"""

import asyncio
import json

from aiohttp import web

REPLY_KEYS = {"status", "json", "text"}


class ConfigError(ValueError):
    pass


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def check_config(body, keys, strings):
    """The checks every side's config starts with: an object of known keys, `strings` among them strings."""
    if not isinstance(body, dict):
        raise ConfigError("config is a JSON object")
    unknown = set(body) - keys
    if unknown:
        raise ConfigError("unknown config keys %s" % sorted(unknown))
    for key in strings:
        if key in body and not isinstance(body[key], str):
            raise ConfigError("%s is a string" % key)


def check_reply(reply):
    if not isinstance(reply, dict) or set(reply) - REPLY_KEYS:
        raise ConfigError("reply keys are %s" % sorted(REPLY_KEYS))
    if "json" in reply and "text" in reply:
        raise ConfigError("a reply has json or text, not both")
    if "text" in reply and not isinstance(reply["text"], str):
        raise ConfigError("reply text is a string")
    status = reply.get("status", 200)
    if not is_int(status) or not 100 <= status <= 599:
        raise ConfigError("reply status is an HTTP status")


class Rule:
    """A scripted rule; a side names its keys and checks what it matches on
    and what it does beside replying."""

    KEYS = frozenset()

    def __init__(self, rule_id, definition):
        if not isinstance(definition, dict):
            raise ConfigError("a rule is a JSON object")
        unknown = set(definition) - self.KEYS
        if unknown:
            raise ConfigError("unknown rule keys %s" % sorted(unknown))
        self.check_match(definition)
        times = definition.get("times")
        if times is not None and (not is_int(times) or times < 1):
            raise ConfigError("times must be a positive integer")
        self.check_actions(definition)
        reply = definition.get("reply")
        if reply is not None:
            check_reply(reply)
        else:
            self.check_acts_without_reply(definition)
        self.id = rule_id
        self.definition = definition
        self.times = times

    def check_match(self, definition):
        pass

    def check_actions(self, definition):
        pass

    def check_acts_without_reply(self, definition):
        pass

    def matches(self, *request):
        raise NotImplementedError

    def describe(self):
        return dict(self.definition, id=self.id, times_left=self.times)


def scripted_reply(reply):
    """(status, text, content type) of a rule's reply."""
    status = reply.get("status", 200)
    if "text" in reply:
        return status, reply["text"], "text/plain"
    return status, json.dumps(reply.get("json"), ensure_ascii=False), "application/json"


def json_response(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False), content_type="application/json")


class Scripted:
    """The rules and held requests of one side; the side sets RULE (its Rule
    class), CONTROL_PREFIX and SIDE (the name in control errors), and gives
    configure(body), config_view() and config_reply()."""

    RULE = Rule
    CONTROL_PREFIX = ""
    SIDE = ""

    def reset_script(self):
        for _, gate in self.held:
            if not gate.done():
                gate.set_result("reset")
        self.held = []
        self.rules = []
        self.next_rule = 1

    def add_rules(self, body):
        definitions = body if isinstance(body, list) else [body]
        rules = [self.RULE(self.next_rule + i, d) for i, d in enumerate(definitions)]  # all or none
        self.next_rule += len(rules)
        self.rules += rules
        return [rule.id for rule in rules]

    def take_rule(self, *request):
        for rule in self.rules:
            if rule.matches(*request):
                if rule.times is not None:
                    rule.times -= 1
                    if rule.times == 0:
                        self.rules.remove(rule)
                return rule
        return None

    def release(self, count):
        released = 0
        while self.held and (count is None or released < count):
            _, gate = self.held.pop(0)
            if not gate.done():
                gate.set_result("released")
                released += 1
        return released

    async def hold(self, entry):
        """Waits for a release; the reply to give instead when a reset ended the wait."""
        entry["held"] = True
        entry["outcome"] = "held"
        gate = asyncio.get_running_loop().create_future()
        self.held.append((entry, gate))
        try:
            why = await gate
        except asyncio.CancelledError:
            entry["outcome"] = "client gone"
            raise
        finally:
            self.held = [held for held in self.held if held[1] is not gate]
        if why == "reset":
            entry["outcome"] = 503
            return web.Response(status=503, text="reset while held\n")
        return None

    def control_views(self):
        return {
            "requests": lambda: self.requests,
            "scripts": lambda: [rule.describe() for rule in self.rules],
            "config": self.config_view,
            "held": lambda: {"held": len(self.held)},
        }

    async def control(self, request):
        action = request.raw_path[len(self.CONTROL_PREFIX):].partition("?")[0]
        if request.method == "GET":
            views = self.control_views()
            if action in views:
                return json_response(views[action]())
            return json_response({"error": "no control action GET %s/%s" % (self.SIDE, action)}, 404)
        if request.method != "POST":
            return json_response({"error": "no control action %s %s/%s" % (request.method, self.SIDE, action)}, 404)
        raw = await request.read()
        try:
            body = json.loads(raw.decode("utf-8")) if raw else {}
        except ValueError as error:
            return json_response({"error": "body is not JSON: %s" % error}, 400)
        try:
            if action == "config":
                self.configure(body)
                return json_response(self.config_reply())
            if action == "script":
                return json_response({"ids": self.add_rules(body)})
        except ConfigError as error:
            return json_response({"error": str(error)}, 400)
        if action == "release":
            count = body.get("count") if isinstance(body, dict) else None
            if count is not None and (not is_int(count) or count < 1):
                return json_response({"error": "count is a positive integer"}, 400)
            return json_response({"released": self.release(count)})
        if action == "reset":
            self.reset()
            return json_response({"ok": True})
        return json_response({"error": "no control action POST %s/%s" % (self.SIDE, action)}, 404)
