"""The signalling service's media server in videoroom mode: Janus's videoroom plugin as the room's SFU.

One Janus room per service room, created on its first publish. Each "publish" becomes a
publisher handle of its own Janus session: it joins the room as a publisher and publishes
with the client's offer; Janus's answer goes back to the client. A check-answering relay
(relay.py) stands between the two, so clients made for ICE-lite servers work unchanged.
"unpublish", a logout or a new publish of the same stream id end the handle (its session
is destroyed, so subscribers see the feed go).

Each "subscribe" becomes a subscriber handle of its own Janus session for the feed of the
named stream. Janus always offers its subscribers while our clients always offer, so the
two offers are made into two answers (reconcile.py), with a relay per subscription as for
publishers. "subscribeControl" picks the simulcast substream; "unsubscribe", a logout or a
new subscribe under the same id end the handle.

Every Janus call runs on one worker thread, in order; the relays run on the service's
event loop.
"""

import asyncio
import concurrent.futures
import json
import logging
import math
import re
import threading
import time

from aiohttp import web

from janus.app import handle_state
from janus.client import VIDEOROOM, JanusClient, JanusError, adapt_offer

from . import candidates
from .pathloss import PathLoss, PathLossError
from .reconcile import ReconcileError, answer_for_client as reconciled_for_client, answer_for_janus, video_mids
from .relay import CheckAnsweringRelay, LossRule
from .rooms import SDP_ANSWER, Failure

CONTROL_PREFIX = "/__control/media/"
PLUGIN = "videoroom"
KEEPALIVE_PERIOD_S = 20.0
FIRST_ROOM = 1001
MAX_PUBLISHERS = 32
DEFAULT_CODECS = {"audiocodec": "opus", "videocodec": "h264", "h264_profile": "42e01f"}
# What the videoroom plugin takes (Janus 1.1), so a typo fails at the control call, not at the first publish.
AUDIO_CODECS = ("opus", "multiopus", "g722", "pcmu", "pcma", "isac32", "isac16")
VIDEO_CODECS = ("vp8", "vp9", "h264", "av1", "h265")
_PROFILE = re.compile(r"^[0-9a-fA-F]{6}$")
# Waiting for the layers' first packets at the relay before Janus is told their SSRCs.
SSRC_WAIT_STEP_S = 0.05
SSRC_WAIT_STEPS = 400
SSRC_LAYER_WAIT_S = 2.0
FEED_WAIT_S = 5.0
FEED_WAIT_STEP_S = 0.1
MID_URI = "urn:ietf:params:rtp-hdrext:sdes:mid"
REFUSED_CODE = -32602  # the service's "request error", as the echotest mode answers a refused offer
REFUSED_MESSAGE = "gRPC request error"
WORKER_TIMEOUT_S = 30.0
# The rid a subscriber asks for -> the videoroom's simulcast substream.
SUBSTREAMS = {"h": 2, "m": 1, "l": 0}
SUBSCRIPTION_BLOCK = "subscription:"

log = logging.getLogger("rtc_signalling_service")


class MediaRefused(Failure):
    def __init__(self, why):
        super().__init__(REFUSED_CODE, REFUSED_MESSAGE, why)


class ControlError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def check_codecs(body):
    """The codec settings of a control call, checked; raises ControlError."""
    unknown = set(body) - set(DEFAULT_CODECS) - {"roomId"}
    if unknown:
        raise ControlError(400, "unknown keys %s" % sorted(unknown))
    settings = {}
    for key, allowed in (("audiocodec", AUDIO_CODECS), ("videocodec", VIDEO_CODECS)):
        if key in body:
            value = body[key]
            names = value.split(",") if isinstance(value, str) else []
            if not names or any(name not in allowed for name in names):
                raise ControlError(400, "%s is a comma-separated list of %s" % (key, ", ".join(allowed)))
            settings[key] = value
    if "h264_profile" in body:
        if not isinstance(body["h264_profile"], str) or not _PROFILE.match(body["h264_profile"]):
            raise ControlError(400, "h264_profile is six hexadecimal digits")
        settings["h264_profile"] = body["h264_profile"]
    if "roomId" in body and not isinstance(body["roomId"], str):
        raise ControlError(400, "roomId is a string")
    return settings


class Publisher:
    """One publish: its Janus session and handle, its feed id in the Janus room and its relay."""

    def __init__(self, stream_id, user_id, room_id, room_unique_id, relay):
        self.stream_id = stream_id
        self.user_id = user_id
        self.room_id = room_id
        self.room_unique_id = room_unique_id
        self.relay = relay
        self.room = None
        self.feed = None
        self.session = None
        self.handle = None

    def describe(self):
        return {"streamId": self.stream_id, "userId": self.user_id, "roomId": self.room_id, "room": self.room,
                "feed": self.feed, "session": self.session, "handle": self.handle, "relay": self.relay.describe()}


class Subscription:
    """One subscribe: its Janus session and subscriber handle, the feeds it takes and its relay."""

    def __init__(self, subscription_id, user_id, room_id, publisher_id, stream_ids, relay):
        self.subscription_id = subscription_id
        self.user_id = user_id
        self.room_id = room_id
        self.publisher_id = publisher_id
        self.stream_ids = stream_ids
        self.relay = relay
        self.room = None
        self.feeds = []
        self.session = None
        self.handle = None
        self.substream = None
        self.video_mids = []  # Janus's mids of the video it sends, where a substream applies

    def describe(self):
        return {"subscriptionId": self.subscription_id, "userId": self.user_id, "roomId": self.room_id,
                "publisherId": self.publisher_id, "streamIds": self.stream_ids, "room": self.room,
                "feeds": self.feeds, "session": self.session, "handle": self.handle, "substream": self.substream,
                "videoMids": self.video_mids, "relay": self.relay.describe()}


class VideoRoomMedia:
    def __init__(self, janus):
        self.janus = janus
        self.client = JanusClient(janus.http_url, janus.admin_url, janus.config.admin_secret)
        self.path_loss = PathLoss(janus.network.command_prefix()) if janus.network else None
        self.worker = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="janus")
        self._stop = threading.Event()
        self._keeper = threading.Thread(target=self._keep_alive, name="janus-keepalive", daemon=True)
        self._clear()

    def _clear(self):
        self.publishers = {}  # stream id -> Publisher
        self.subscriptions = {}  # subscription id -> Subscription
        self.rooms = {}       # service room unique id -> {"roomId", "room", "codecs"}
        self.room_codecs = {}  # service room id -> codecs for its Janus room, set before it exists
        self.codecs = dict(DEFAULT_CODECS)
        self.answers = []
        self.blocks = {}  # stream id, or "subscription:<id>" -> the path-loss entry
        self.next_room = FIRST_ROOM

    def start(self):
        self._keeper.start()
        return self

    # Offers ------------------------------------------------------------------

    async def answer(self, method, item_id, offer, room=None, user_id=None, request=None):
        entry = {"method": method, "id": item_id, "offer": offer}
        self.answers.append(entry)
        if method == "subscribe":
            return await self._subscribe(entry, item_id, offer, room, user_id, request or {})
        if method != "publish":
            entry["answer"] = SDP_ANSWER
            return SDP_ANSWER
        self.release(method, item_id)
        password = candidates.ice_password(offer)
        if password is None:
            entry["error"] = "the offer carries no a=ice-pwd"
            raise MediaRefused(entry["error"])
        relay = await self._open_relay(password)
        publisher = Publisher(item_id, user_id, room.room_id, room.unique_id, relay)
        janus_offer = adapt_offer(candidates.offer_for_janus(offer, self.janus.host_address, relay.port))
        try:
            janus_answer = await self._in_worker(self._publish, publisher, room.room_id, janus_offer)
            udp, tcp = candidates.janus_candidates(janus_answer)
            if udp is None:
                raise JanusError("janus's answer has no IPv4 UDP host candidate")
        except (JanusError, OSError, KeyError, ValueError, concurrent.futures.TimeoutError) as error:
            relay.close()
            if publisher.session is not None:
                self.worker.submit(self._destroy_quietly, publisher.session)
            entry["error"] = str(error)
            log.warning("janus refused the publish offer of %s: %s", item_id, error)
            raise MediaRefused(str(error)) from error
        relay.start(udp, tcp)
        answer = candidates.answer_for_client(janus_answer, self.janus.host_address, relay.port)
        self.publishers[item_id] = publisher
        entry.update(session=publisher.session, handle=publisher.handle, room=publisher.room, feed=publisher.feed,
                     janus_answer=janus_answer, answer=answer)
        log.info("publish %s: janus room %d feed %d, relay port %d", item_id, publisher.room, publisher.feed,
                 relay.port)
        if "a=ssrc:" not in janus_offer and "a=rid:" in janus_offer and MID_URI not in janus_offer:
            asyncio.ensure_future(self._signal_ssrcs(publisher, janus_offer, _published_rids(request)))
        return answer

    async def _signal_ssrcs(self, publisher, janus_offer, published=None):
        """Janus learns an unsignalled SSRC only from the mid extension, which the SDK does not send: once
        the relay has seen the layers' SSRCs and rids, they go to Janus in a renegotiation as an SSRC
        simulcast group, smallest first (Janus's substream 0), and the rid lines go. The offer names every
        rid the client could send; the layers it publishes are the publish request's "simulcast" list, so
        only those are waited for (until Janus has them it relays nothing of the publication)."""
        rids = re.findall(r"^a=rid:(\S+) send", janus_offer, re.M)
        awaited = [rid for rid in rids if rid in published] if published else rids
        payload = re.search(r"^m=video \S+ \S+ (\d+)", janus_offer, re.M)
        extension = re.search(r"^a=extmap:(\d+) urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", janus_offer, re.M)
        if payload is None:
            return
        relay = publisher.relay
        relay.rid_extension_id = int(extension.group(1)) if extension else None
        relay.media_payload_type = int(payload.group(1))
        first = None
        for _ in range(SSRC_WAIT_STEPS):
            await asyncio.sleep(SSRC_WAIT_STEP_S)
            if relay.media_ssrcs and first is None:
                first = asyncio.get_running_loop().time()
            seen = set(relay.media_ssrcs.values())
            if first is not None and (all(rid in seen for rid in (awaited or rids))
                                      or asyncio.get_running_loop().time() - first > SSRC_LAYER_WAIT_S):
                break
        if not relay.media_ssrcs:
            return
        by_rid = {rid: ssrc for ssrc, rid in relay.media_ssrcs.items()}
        ordered = [by_rid[rid] for rid in reversed(rids) if rid in by_rid] or list(relay.media_ssrcs)[:1]
        out = []
        for line in janus_offer.split("\r\n"):
            if line.startswith("o="):
                parts = line.split(" ")
                parts[2] = str(int(parts[2]) + 1)
                line = " ".join(parts)
            if line.startswith("a=rid:"):
                continue
            out.append(line)
            if line.startswith("a=mid:"):
                if len(ordered) > 1:
                    out.append("a=ssrc-group:SIM " + " ".join(str(s) for s in ordered))
                out.extend("a=ssrc:%d cname:relay" % s for s in ordered)
        try:
            await self._in_worker(self._renegotiate, publisher, "\r\n".join(out))
            log.info("publish %s: ssrcs %s signalled to janus", publisher.stream_id, ordered)
        except (JanusError, OSError, KeyError, ValueError, concurrent.futures.TimeoutError) as error:
            log.warning("publish %s: ssrcs not signalled: %s", publisher.stream_id, error)

    def _renegotiate(self, publisher, offer):
        """On the worker: a videoroom configure with the offer; Janus's answer is not needed."""
        reply = self.client.message(publisher.session, publisher.handle, {"request": "configure"},
                                    {"type": "offer", "sdp": offer})
        if "jsep" not in reply:
            self.client.next_event(publisher.session, publisher.handle, lambda e: "jsep" in e)

    async def _subscribe(self, entry, subscription_id, offer, room, user_id, request):
        self.release("subscribe", subscription_id)
        media = request.get("media") or {}
        stream_ids = [media[name]["streamId"] for name in ("audio", "video")
                      if (media.get(name) or {}).get("has") and "streamId" in media[name]]
        publishers = []
        for stream_id in dict.fromkeys(stream_ids):
            publisher = self.publishers.get(stream_id)
            if publisher is None or publisher.room_unique_id != room.unique_id:
                entry["error"] = "no janus feed for stream %s" % stream_id
                raise MediaRefused(entry["error"])
            publishers.append(publisher)
        if not publishers:
            entry["error"] = "the subscribe names no stream"
            raise MediaRefused(entry["error"])
        password = candidates.ice_password(offer)
        if password is None:
            entry["error"] = "the offer carries no a=ice-pwd"
            raise MediaRefused(entry["error"])
        relay = await self._open_relay(password)
        subscription = Subscription(subscription_id, user_id, room.room_id, request.get("userId"),
                                    [p.stream_id for p in publishers], relay)
        subscription.room = publishers[0].room
        subscription.feeds = [p.feed for p in publishers]
        try:
            janus_offer = await self._in_worker(self._join_subscriber, subscription)
            udp, tcp = candidates.janus_candidates(janus_offer)
            if udp is None:
                raise JanusError("janus's offer has no IPv4 UDP host candidate")
            subscription.video_mids = video_mids(janus_offer)
            to_janus = answer_for_janus(janus_offer, offer, self.janus.host_address, relay.port)
            answer = reconciled_for_client(janus_offer, offer, self.janus.host_address, relay.port)
            relay.start(udp, tcp)
            await self._in_worker(self._start_subscriber, subscription, to_janus)
        except (JanusError, ReconcileError, OSError, KeyError, ValueError, concurrent.futures.TimeoutError) as error:
            relay.close()
            if subscription.session is not None:
                self.worker.submit(self._destroy_quietly, subscription.session)
            entry["error"] = str(error)
            log.warning("janus refused the subscription %s: %s", subscription_id, error)
            raise MediaRefused(str(error)) from error
        self.subscriptions[subscription_id] = subscription
        entry.update(session=subscription.session, handle=subscription.handle, room=subscription.room,
                     feeds=subscription.feeds, janus_offer=janus_offer, janus_answer=to_janus, answer=answer)
        log.info("subscribe %s: janus room %d feeds %s, relay port %d", subscription_id, subscription.room,
                 subscription.feeds, relay.port)
        return answer

    def _join_subscriber(self, subscription):
        """On the worker: session, handle, join as subscriber of the feeds; Janus's offer."""
        subscription.session = self.client.create_session()
        subscription.handle = self.client.attach(subscription.session, VIDEOROOM)
        join = {"request": "join", "ptype": "subscriber", "room": subscription.room,
                "streams": [{"feed": feed} for feed in subscription.feeds]}
        # A feed whose PeerConnection is not up yet is "No such feed" (428) to Janus; a client
        # subscribes as soon as it hears of the publication, so the join is tried again for a while.
        deadline = time.monotonic() + FEED_WAIT_S
        while True:
            try:
                reply = self.client.message(subscription.session, subscription.handle, join)
                event = reply if "jsep" in reply else self.client.next_event(
                    subscription.session, subscription.handle, lambda e: "jsep" in e)
                return event["jsep"]["sdp"]
            except JanusError as error:
                if "plugin error 428" not in str(error) or time.monotonic() >= deadline:
                    raise
                time.sleep(FEED_WAIT_STEP_S)

    def _start_subscriber(self, subscription, answer):
        reply = self.client.message(subscription.session, subscription.handle, {"request": "start"},
                                    {"type": "answer", "sdp": answer})
        if _data(reply).get("started") != "ok":
            self.client.next_event(subscription.session, subscription.handle,
                                   lambda e: _data(e).get("started") == "ok")

    def subscription_control(self, subscription_id, rid):
        """The simulcast layer a subscriber asked for ("h", "m", "l"), as the handle's substream."""
        subscription = self.subscriptions.get(subscription_id)
        if subscription is None or rid not in SUBSTREAMS:
            return
        subscription.substream = SUBSTREAMS[rid]
        if not subscription.video_mids:
            return  # audio only: no layers to pick
        streams = [{"mid": mid, "substream": subscription.substream} for mid in subscription.video_mids]
        self.worker.submit(self._configure_quietly, subscription.session, subscription.handle,
                           {"request": "configure", "streams": streams})

    def _configure_quietly(self, session, handle, body):
        try:
            self.client.message(session, handle, body)
        except (JanusError, OSError) as error:
            log.warning("configuring janus handle %d: %s", handle, error)

    async def _open_relay(self, password):
        blocked = {port for entry in self.blocks.values() for port in entry["udp_ports"] + entry["tcp_ports"]}
        while True:
            relay = await CheckAnsweringRelay(self.janus.host_address, password).open()
            # A port still under a loss rule would start out cut off.
            if relay.port not in blocked:
                return relay
            relay.close()

    async def _in_worker(self, call, *args):
        future = asyncio.get_running_loop().run_in_executor(self.worker, call, *args)
        return await asyncio.wait_for(future, WORKER_TIMEOUT_S)

    def _publish(self, publisher, room_id, offer):
        """On the worker: session, handle, the room if new, join as publisher, publish; Janus's answer."""
        publisher.session = self.client.create_session()
        publisher.handle = self.client.attach(publisher.session, VIDEOROOM)
        publisher.room = self._janus_room(publisher, room_id)
        self.client.message(publisher.session, publisher.handle,
                            {"request": "join", "ptype": "publisher", "room": publisher.room,
                             "display": publisher.user_id or ""})
        joined = self.client.next_event(publisher.session, publisher.handle,
                                        lambda event: _data(event).get("videoroom") == "joined")
        publisher.feed = _data(joined)["id"]
        jsep = {"type": "offer", "sdp": offer}
        reply = self.client.message(publisher.session, publisher.handle, {"request": "publish"}, jsep)
        event = reply if "jsep" in reply else self.client.next_event(
            publisher.session, publisher.handle, lambda e: "jsep" in e)
        return event["jsep"]["sdp"]

    def _janus_room(self, publisher, room_id):
        record = self.rooms.get(publisher.room_unique_id)
        if record is None:
            number = self.next_room
            self.next_room += 1
            codecs = dict(self.codecs, **self.room_codecs.get(room_id, {}))
            request = {"request": "create", "room": number, "permanent": False, "publishers": MAX_PUBLISHERS,
                       "admin_key": self.janus.config.videoroom_admin_key}
            request.update(codecs)
            self.client.plugin_request(publisher.session, publisher.handle, request)
            record = self.rooms[publisher.room_unique_id] = {"roomId": room_id, "room": number, "codecs": codecs}
            log.info("janus room %d made for room %s", number, room_id)
        return record["room"]

    def _janus_rooms(self):
        """On the worker: the rooms as Janus lists them, with the codecs it took."""
        session = self.client.create_session()
        try:
            handle = self.client.attach(session, VIDEOROOM)
            listed = self.client.plugin_request(session, handle, {"request": "list",
                                                                  "admin_key": self.janus.config.videoroom_admin_key})
        finally:
            self._destroy_quietly(session)
        keys = ("room", "audiocodec", "videocodec", "h264_profile", "max_publishers")
        return [{key: room[key] for key in keys if key in room} for room in listed.get("list", [])]

    def release(self, method, item_id):
        """Ends the Janus side of a stream or subscription that left the room (no-op for unknown ids)."""
        if method == "subscribe":
            subscription = self.subscriptions.pop(item_id, None)
            if subscription is not None:
                subscription.relay.close()
                self.worker.submit(self._destroy_quietly, subscription.session)
                log.info("subscription %s ended: janus session %s", item_id, subscription.session)
            return
        publisher = self.publishers.pop(item_id, None) if method == "publish" else None
        if publisher is None:
            return
        publisher.relay.close()
        self.worker.submit(self._destroy_quietly, publisher.session)
        log.info("publish %s ended: janus feed %s", item_id, publisher.feed)

    def _destroy_quietly(self, session):
        try:
            self.client.destroy(session)
        except (JanusError, OSError) as error:
            log.info("destroying janus session %d: %s", session, error)

    # Life --------------------------------------------------------------------

    def reset(self):
        """On the event loop (the relays live there); waits for Janus to drop what was made."""
        for record in list(self.publishers.values()) + list(self.subscriptions.values()):
            record.relay.close()
        sessions = [r.session for r in list(self.subscriptions.values()) + list(self.publishers.values())]
        rooms = [record["room"] for record in self.rooms.values()]
        self._clear()
        self.worker.submit(self._reset_janus, sessions, rooms).result(WORKER_TIMEOUT_S)

    def _reset_janus(self, sessions, rooms):
        for session in sessions:
            self._destroy_quietly(session)
        if self.path_loss is not None:
            self.path_loss.clear()
        if not rooms:
            return
        session = self.client.create_session()
        try:
            handle = self.client.attach(session, VIDEOROOM)
            for room in rooms:
                try:
                    self.client.plugin_request(session, handle, {"request": "destroy", "room": room})
                except JanusError as error:
                    log.info("destroying janus room %d: %s", room, error)
        finally:
            self._destroy_quietly(session)

    def stop(self):
        self._stop.set()
        try:
            sessions = [r.session for r in list(self.subscriptions.values()) + list(self.publishers.values())]
            self.worker.submit(self._reset_janus, sessions, []).result(
                WORKER_TIMEOUT_S)
        except (concurrent.futures.TimeoutError, RuntimeError) as error:
            log.warning("stopping: %s", error)
        self.worker.shutdown(wait=True)
        self.janus.stop()

    def _keep_alive(self):
        while not self._stop.wait(KEEPALIVE_PERIOD_S):
            try:
                self.worker.submit(self._keep_sessions_alive)
            except RuntimeError:  # the worker has shut down
                return

    def _keep_sessions_alive(self):
        for record in list(self.publishers.values()) + list(self.subscriptions.values()):
            try:
                self.client.keepalive(record.session)
            except (JanusError, OSError) as error:
                log.warning("keep-alive of janus session %d failed: %s", record.session, error)

    # Control -----------------------------------------------------------------

    def facts(self):
        return {"plugin": PLUGIN, "host_address": self.janus.host_address, "netns": self.janus.network_facts(),
                "path_loss": self.path_loss is not None and PathLoss.available(),
                "janus": {"pid": self.janus.pid(), "http_url": self.janus.http_url, "log_file": self.janus.log_file}}

    def feeds(self):
        return {"janus": {"http_url": self.janus.http_url}, "host_address": self.janus.host_address,
                "feeds": [dict(p.describe(), blocked=p.stream_id in self.blocks) for p in self.publishers.values()]}

    def subscriptions_listed(self):
        return [dict(s.describe(), blocked=SUBSCRIPTION_BLOCK + s.subscription_id in self.blocks)
                for s in self.subscriptions.values()]

    async def control(self, request):
        action = request.raw_path[len(CONTROL_PREFIX):].partition("?")[0]
        key = (request.method, action)
        try:
            if key == ("GET", "health"):
                return _json(self.facts())
            if key == ("GET", "feeds"):
                return _json(self.feeds())
            if key == ("GET", "subscriptions"):
                # Beside ours, the sessions Janus itself holds, so a test can see a handle really end.
                sessions = await self._in_worker(self.client.list_sessions)
                return _json({"subscriptions": self.subscriptions_listed(), "janus_sessions": sessions})
            if key == ("GET", "answers"):
                return _json(self.answers)
            if key == ("GET", "codecs"):
                return _json({"default": self.codecs, "rooms": self.room_codecs,
                              "made": [{"roomId": r["roomId"], "room": r["room"], "codecs": r["codecs"]}
                                       for r in self.rooms.values()],
                              "janus_rooms": await self._in_worker(self._janus_rooms)})
            if key == ("GET", "handles"):
                entries = [{"session": p.session, "handle": p.handle, "plugin": PLUGIN, "streamId": p.stream_id}
                           for p in self.publishers.values()]
                entries += [{"session": s.session, "handle": s.handle, "plugin": PLUGIN,
                             "subscriptionId": s.subscription_id} for s in self.subscriptions.values()]
                return _json(await self._in_worker(lambda: [handle_state(self.client, e) for e in entries]))
            if key == ("GET", "blocks"):
                listed = await self._in_worker(self.path_loss.listed) if self.path_loss else []
                return _json({"blocks": self.blocks, "nft_tables": listed})
            if key == ("GET", "log"):
                return _json({"log": self.janus.log_tail(limit=200000)})
            if key == ("POST", "reset"):
                self.reset()
                return _json({"ok": True})
            if request.method == "POST" and action in ("codecs", "block", "unblock", "lose"):
                body = await _body(request)
                return _json(await getattr(self, "_" + action)(body))
        except ControlError as error:
            return _json({"error": str(error)}, error.status)
        except (JanusError, PathLossError, OSError) as error:
            return _json({"error": str(error)}, 502)
        return _json({"error": "no control action %s media/%s" % key}, 404)

    async def _codecs(self, body):
        settings = check_codecs(body)
        room_id = body.get("roomId")
        if room_id is None:
            self.codecs.update(settings)
            return {"default": self.codecs}
        if any(record["roomId"] == room_id for record in self.rooms.values()):
            raise ControlError(409, "the janus room of %s exists already" % room_id)
        self.room_codecs.setdefault(room_id, {}).update(settings)
        return {"roomId": room_id, "codecs": dict(self.codecs, **self.room_codecs[room_id])}

    def _publisher_of(self, body):
        publisher = self.publishers.get(body.get("streamId"))
        if publisher is None:
            raise ControlError(404, "no publication with streamId %r" % (body.get("streamId"),))
        return publisher

    def _blocked_of(self, body):
        """(key, relay) of the publication or subscription a loss-rule call names."""
        if "subscriptionId" in body:
            subscription = self.subscriptions.get(body.get("subscriptionId"))
            if subscription is None:
                raise ControlError(404, "no subscription with subscriptionId %r" % (body.get("subscriptionId"),))
            return SUBSCRIPTION_BLOCK + subscription.subscription_id, subscription.relay
        publisher = self._publisher_of(body)
        return publisher.stream_id, publisher.relay

    @staticmethod
    def _block_key(body):
        if "subscriptionId" in body:
            return SUBSCRIPTION_BLOCK + str(body.get("subscriptionId"))
        return body.get("streamId")

    @staticmethod
    def _block_reply(key, entry, **extra):
        named = {"subscriptionId": key[len(SUBSCRIPTION_BLOCK):]} if key.startswith(SUBSCRIPTION_BLOCK) else \
            {"streamId": key}
        return dict(entry, **named, **extra)

    async def _block(self, body):
        if self.path_loss is None:
            raise ControlError(501, "a loss of path needs --janus-netns")
        if not PathLoss.available():
            raise ControlError(501, "nft is not installed (Debian package nftables)")
        key, relay = self._blocked_of(body)
        entry = await self._in_worker(self.path_loss.block, key, self.janus.host_address,
                                      [relay.port], {relay.port} | relay.tcp_upstream_ports)
        self.blocks[key] = entry
        log.info("path of %s blocked: table %s", key, entry["table"])
        return self._block_reply(key, entry)

    async def _lose(self, body):
        """One packet from Janus to a subscription's client lost for good (relay.LossRule)."""
        if not isinstance(body.get("subscriptionId"), str):
            raise ControlError(400, "lose names a subscriptionId")
        repair_ms = body.get("repairMs", 3000)
        # JSON as Python reads it also has NaN and Infinity: a rule that never ends.
        if isinstance(repair_ms, bool) or not isinstance(repair_ms, (int, float)) or not math.isfinite(repair_ms) \
                or repair_ms < 0:
            raise ControlError(400, "repairMs must be a finite non-negative number")
        key, relay = self._blocked_of(body)
        relay.loss_rule = LossRule(repair_ms)
        log.info("one packet to %s will be lost for good", key)
        return self._block_reply(key, relay.loss_rule.describe())

    async def _unblock(self, body):
        key = self._block_key(body)
        if self.path_loss is None or key not in self.blocks:
            raise ControlError(404, "no loss rule for %r" % (key,))
        await self._in_worker(self.path_loss.unblock, key)
        entry = self.blocks.pop(key)
        log.info("path of %s restored: table %s removed", key, entry["table"])
        return self._block_reply(key, entry, removed=True)


def _published_rids(request):
    """The rids of the layers a publish request lists under "media" "video" "simulcast", or None."""
    media = (request or {}).get("media")
    video = media.get("video") if isinstance(media, dict) else None
    layers = video.get("simulcast") if isinstance(video, dict) else None
    if not isinstance(layers, list):
        return None
    rids = {layer.get("rid") for layer in layers if isinstance(layer, dict) and isinstance(layer.get("rid"), str)}
    return rids or None


def _data(event):
    return (event.get("plugindata") or {}).get("data") or {}


async def _body(request):
    try:
        body = json.loads(await request.text() or "{}")
    except ValueError:
        raise ControlError(400, "body is not JSON")
    if not isinstance(body, dict):
        raise ControlError(400, "body must be a JSON object")
    return body


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False), content_type="application/json")
