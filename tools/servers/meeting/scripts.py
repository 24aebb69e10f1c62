"""Scripted behaviours: rules that take precedence over the default replies.

A rule is matched by protocol, method, path tail and an optional query subset.
Rules are tried in the order they were added; a rule whose `times` are used up
is dropped, so "first reply A once, then B once" is two rules in that order.
"""

import base64

_RULE_KEYS = {"protocol", "method", "path", "query", "times", "reply", "delay_ms", "hang", "drop", "code_key"}
_REPLY_KEYS = {"status", "json", "text", "bytes_b64", "headers", "content_type"}
_BODY_KEYS = ("json", "text", "bytes_b64")
CODE_KEYS = ("code", "retcode")


class RuleError(ValueError):
    pass


def _check(condition, message):
    if not condition:
        raise RuleError(message)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class Rule:
    def __init__(self, rule_id, definition, default_protocol):
        _check(isinstance(definition, dict), "a rule is a JSON object")
        unknown = set(definition) - _RULE_KEYS
        _check(not unknown, "unknown rule keys: %s" % ", ".join(sorted(unknown)))
        self.id = rule_id
        self.protocol = definition.get("protocol", default_protocol)
        self.method = definition.get("method")
        self.path = definition.get("path")
        self.query = definition.get("query", {})
        self.times = definition.get("times")
        self.delay_ms = definition.get("delay_ms", 0)
        self.hang = definition.get("hang", False)
        self.drop = definition.get("drop", False)
        self.code_key = definition.get("code_key")
        self.reply = definition.get("reply")
        _check(isinstance(self.path, str) and self.path, '"path" (a path tail) is required')
        _check(self.method is None or isinstance(self.method, str), '"method" is a string')
        if self.method is not None:
            self.method = self.method.upper()
        _check(isinstance(self.query, dict) and all(isinstance(v, str) for v in self.query.values()),
               '"query" is an object of strings')
        _check(self.times is None or (_is_int(self.times) and self.times > 0), '"times" is a positive integer')
        _check(isinstance(self.delay_ms, (int, float)) and not isinstance(self.delay_ms, bool)
               and self.delay_ms >= 0, '"delay_ms" is a non-negative number')
        _check(isinstance(self.hang, bool) and isinstance(self.drop, bool), '"hang" and "drop" are booleans')
        _check(not (self.hang and self.drop), '"hang" and "drop" exclude each other')
        _check(self.code_key is None or self.code_key in CODE_KEYS, '"code_key" is "code" or "retcode"')
        if self.reply is not None:
            self._check_reply(self.reply)

    @staticmethod
    def _check_reply(reply):
        _check(isinstance(reply, dict), '"reply" is an object')
        unknown = set(reply) - _REPLY_KEYS
        _check(not unknown, "unknown reply keys: %s" % ", ".join(sorted(unknown)))
        _check(_is_int(reply.get("status", 200)) and 100 <= reply.get("status", 200) <= 599,
               '"status" is an HTTP status')
        bodies = [key for key in _BODY_KEYS if key in reply]
        _check(len(bodies) <= 1, "a reply has at most one of json, text, bytes_b64")
        if "text" in reply:
            _check(isinstance(reply["text"], str), '"text" is a string')
        if "bytes_b64" in reply:
            _check(isinstance(reply["bytes_b64"], str), '"bytes_b64" is a string')
            try:
                base64.b64decode(reply["bytes_b64"], validate=True)
            except ValueError as error:
                raise RuleError('"bytes_b64" is not base64: %s' % error)
        headers = reply.get("headers", {})
        _check(isinstance(headers, dict) and all(isinstance(v, str) for v in headers.values()),
               '"headers" is an object of strings')
        _check(isinstance(reply.get("content_type", ""), str), '"content_type" is a string')

    def matches(self, protocol, method, path, query):
        if self.protocol != protocol:
            return False
        if self.method is not None and self.method != method.upper():
            return False
        if not path.endswith(self.path):
            return False
        return all(query.get(key) == value for key, value in self.query.items())

    def describe(self):
        described = {"id": self.id, "protocol": self.protocol, "method": self.method, "path": self.path,
                     "query": self.query, "times_left": self.times, "delay_ms": self.delay_ms,
                     "hang": self.hang, "drop": self.drop}
        if self.code_key is not None:
            described["code_key"] = self.code_key
        if self.reply is not None:
            described["reply"] = self.reply
        return described


class Scripts:
    """The one place where scripted rules of every protocol are kept."""

    def __init__(self):
        self._rules = []
        self._next_id = 1

    def add(self, definition, default_protocol="rest"):
        rule = Rule(self._next_id, definition, default_protocol)
        self._next_id += 1
        self._rules.append(rule)
        return rule

    @staticmethod
    def validate(definition, default_protocol="rest"):
        Rule(0, definition, default_protocol)

    def take(self, protocol, method, path, query):
        """The first rule that matches, with one of its uses consumed; or None."""
        for rule in self._rules:
            if rule.matches(protocol, method, path, query):
                if rule.times is not None:
                    rule.times -= 1
                    if rule.times == 0:
                        self._rules.remove(rule)
                return rule
        return None

    def reset(self):
        self._rules = []

    def describe(self):
        return [rule.describe() for rule in self._rules]
