"""The control API of the collector, under /__control/.

GET  /__control/requests   every request recorded so far (JSON array)
GET  /__control/events     the event of every store request, in arrival order
GET  /__control/health     {"ok": true, "port": N}
POST /__control/reset      forget everything received
"""

import json

from aiohttp import web

PREFIX = "/__control/"


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False),
                        content_type="application/json")


async def handle(service, request):
    action = request.raw_path[len(PREFIX):].partition("?")[0]
    method = request.method
    if method == "GET" and action == "requests":
        return _json(service.log.entries)
    if method == "GET" and action == "events":
        return _json(service.log.events())
    if method == "GET" and action == "health":
        return _json({"ok": True, "port": service.port})
    if method == "POST" and action == "reset":
        service.log.reset()
        return _json({"ok": True})
    return _json({"error": "no control action %s %s" % (method, action)}, status=404)
