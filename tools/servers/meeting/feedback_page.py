"""The problem-feedback web page of the service's web host.

The page is routed on the tail of its path, like the REST endpoints. It pulls
its style sheet from its own origin and an image from a second origin (the
same server under the other loopback name: "localhost" for "127.0.0.1" and
back), and links to a page there, so a client that must keep the page to its
own origin can be checked by the requests that do or do not arrive.
"""

from aiohttp import web

PAGE_TAIL = "/meeting/problemFeedback.html"
STYLE_TAIL = "/meeting/problemFeedback.css"
FOREIGN_IMAGE = "/meeting/feedbackForeign.png"
FOREIGN_PAGE = "/meeting/feedbackAway.html"
TITLE = "问题反馈"

_PNG_1X1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082")

_STYLE = """body { font-family: sans-serif; margin: 16px; color: #222; }
h1 { font-size: 18px; }
textarea { width: 100%; height: 120px; box-sizing: border-box; }
"""


def _other_origin(request):
    host, _, port = request.host.partition(":")
    other = "localhost" if host == "127.0.0.1" else "127.0.0.1"
    return "%s://%s%s" % (request.scheme, other, ":" + port if port else "")


def _page(request):
    foreign = _other_origin(request)
    return """<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>%(title)s</title>
<link rel="stylesheet" href="problemFeedback.css"></head>
<body><h1 id="title">%(title)s</h1>
<p>请描述您遇到的问题：</p>
<textarea id="content"></textarea>
<img id="foreign" src="%(foreign)s%(image)s" width="1" height="1" alt="">
<p><a id="away" href="%(foreign)s%(away)s">更多帮助</a></p>
</body></html>
""" % {"title": TITLE, "foreign": foreign, "image": FOREIGN_IMAGE, "away": FOREIGN_PAGE}


def handles(path):
    return any(path.endswith(tail) for tail in (PAGE_TAIL, STYLE_TAIL, FOREIGN_IMAGE, FOREIGN_PAGE))


async def serve(service, request):
    """Answers one request for the page or its resources; each is recorded."""
    body = await request.read()
    entry = service.log.capture(request.method, request.raw_path, request.raw_headers, body)
    entry["endpoint"] = "feedbackPage"
    path = entry["path"]
    if request.method != "GET":
        response = web.Response(status=405, text="GET only\n")
    elif path.endswith(PAGE_TAIL):
        response = web.Response(text=_page(request), content_type="text/html", charset="utf-8")
    elif path.endswith(STYLE_TAIL):
        response = web.Response(text=_STYLE, content_type="text/css", charset="utf-8")
    elif path.endswith(FOREIGN_IMAGE):
        response = web.Response(body=_PNG_1X1, content_type="image/png")
    else:
        response = web.Response(text="<!DOCTYPE html><p>away</p>", content_type="text/html", charset="utf-8")
    entry["outcome"] = response.status
    return response
