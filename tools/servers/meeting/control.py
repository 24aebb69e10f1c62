"""The control API of the reference servers, under /__control/.

GET  /__control/requests   every request recorded so far (JSON array)
GET  /__control/scripts    the rules still in force
GET  /__control/health     {"ok": true, "port": N}
POST /__control/script     add a rule (or a JSON array of rules)
POST /__control/reset      forget the record, the rules and the meetings
"""

import json

from aiohttp import web

from .scripts import RuleError

PREFIX = "/__control/"


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False),
                        content_type="application/json")


async def handle(service, request):
    action = request.raw_path[len(PREFIX):].partition("?")[0]
    method = request.method
    if method == "GET" and action == "requests":
        return _json(service.log.entries)
    if method == "GET" and action == "scripts":
        return _json(service.scripts.describe())
    if method == "GET" and action == "health":
        return _json({"ok": True, "port": service.port})
    if method == "POST" and action == "reset":
        service.reset()
        return _json({"ok": True})
    if method == "POST" and action == "script":
        try:
            definition = json.loads((await request.read()).decode("utf-8"))
        except ValueError as error:
            return _json({"error": "rule is not JSON: %s" % error}, status=400)
        definitions = definition if isinstance(definition, list) else [definition]
        try:
            # Validate all first so a bad array adds nothing.
            for one in definitions:
                service.scripts.validate(one)
            ids = [service.scripts.add(one).id for one in definitions]
        except RuleError as error:
            return _json({"error": str(error)}, status=400)
        return _json({"ids": ids})
    return _json({"error": "no control action %s %s" % (method, action)}, status=404)
