"""Rooms, participants, streams and subscriptions, and what each signalling method does to them.

A session (participant) outlives its link: a lost link leaves it in the room, so a
"relogin" on a new link takes it over with sessionTimeout false. Only "logout", a
control "expire" or a reset end it. Notifications go to the other members' links.
"""

import copy
import inspect
import uuid

from . import jsonrpc
from .params import RIDS

SDP_ANSWER = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
LEAVE_REASON = 0

# Codes this service answers with when a request names something it does not know.
STREAM_NOT_FOUND = -90001
NOT_LOGGED_IN = jsonrpc.INVALID_REQUEST
UNKNOWN_ID = jsonrpc.INVALID_PARAMS

MUTE_COMMANDS = {
    "mute": ("audio", "muted", True),
    "unmute": ("audio", "muted", False),
    "vmute": ("video", "muted", True),
    "unvmute": ("video", "muted", False),
    "vpause": ("video", "paused", True),
    "vresume": ("video", "paused", False),
}


class Failure(Exception):
    def __init__(self, code, message, data=None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.data = data


class Participant:
    def __init__(self, room, params, link):
        self.room = room
        self.user_id = params["userId"]
        self.link = link
        self.streams = {}        # stream id -> publish params
        self.subscriptions = {}  # subscription id -> subscribe params
        self.update(params)

    def update(self, params):
        self.params = copy.deepcopy(params)
        self.permission = copy.deepcopy(params["permission"])

    def record(self):
        entry = {"userId": self.user_id}
        if self.params.get("previousRoomId"):
            entry["previousRoomId"] = self.params["previousRoomId"]
        if "userData" in self.params:
            entry["userData"] = self.params["userData"]
        return entry

    def describe(self):
        return {"userId": self.user_id, "link": self.link.id if self.link else None,
                "permission": self.permission, "login": self.params,
                "streams": sorted(self.streams), "subscriptions": self.subscriptions}


def _live_status(medium):
    return {"muted": medium["muted"], "floor": medium["floor"], "paused": medium.get("paused", False)}


def stream_in_reply(user_id, publish):
    """A stream as the login reply lists it: type and info directly on the record."""
    info = {}
    media = publish.get("media") or {}
    for name in ("audio", "video"):
        if name in media:
            medium = {"source": media[name]["source"]}
            medium.update(_live_status(media[name]))
            if name == "video" and media[name].get("simulcast"):
                medium["simulcast"] = media[name]["simulcast"]
            info[name] = medium
    return {"streamId": publish["streamId"], "userId": user_id, "type": publish["type"], "info": info}


def stream_add(user_id, publish):
    """The "add" notification of a stream: type and media under "data"."""
    media = {}
    if publish.get("media") is not None:
        info = {}
        for name in ("audio", "video"):
            if name in publish["media"]:
                medium = publish["media"][name]
                info[name] = {k: v for k, v in medium.items() if k in ("source", "muted", "floor", "simulcast")}
        media["info"] = info
    return {"type": "add", "userId": user_id, "streamId": publish["streamId"],
            "data": {"type": publish["type"], "media": media}}


class Room:
    def __init__(self, room_id):
        self.room_id = room_id
        self.unique_id = uuid.uuid4().hex
        self.participants = {}  # user id -> Participant, in join order

    def login_result(self, session_timeout):
        participants = [p.record() for p in self.participants.values()]
        streams = [stream_in_reply(p.user_id, s) for p in self.participants.values() for s in p.streams.values()]
        return {"room": {"roomId": self.room_id, "participants": participants, "streams": streams},
                "roomUniqueId": self.unique_id, "sessionTimeout": session_timeout}

    def describe(self):
        return {"roomId": self.room_id, "roomUniqueId": self.unique_id,
                "participants": [p.describe() for p in self.participants.values()]}


class Rooms:
    """Every room of the service. `send(link, message)` delivers a notification to one link."""

    def __init__(self, send, media=None):
        self.send = send
        # With a media server (rtc/media.py) offers get its real answers; else the placeholder.
        self.media = media
        self.rooms = {}

    def reset(self):
        self.rooms = {}
        if self.media is not None:
            self.media.reset()

    async def _answer(self, method, item_id, offer, participant, request=None):
        if self.media is None:
            return SDP_ANSWER
        return await self.media.answer(method, item_id, offer, room=participant.room, user_id=participant.user_id,
                                       request=request)

    def _release(self, method, item_id):
        # The media server ends what it made for a stream that left the room.
        if self.media is not None:
            self.media.release(method, item_id)

    def describe(self):
        return [room.describe() for room in self.rooms.values()]

    def find(self, room_id, user_id):
        room = self.rooms.get(room_id)
        return room.participants.get(user_id) if room else None

    # Notifications -----------------------------------------------------------

    def notify_others(self, room, user_id, method, params):
        for other in list(room.participants.values()):
            if other.user_id != user_id and other.link is not None:
                self.send(other.link, jsonrpc.notification(method, params))

    def _remove_streams(self, participant):
        for stream_id in list(participant.streams):
            del participant.streams[stream_id]
            self._release("publish", stream_id)
            self.notify_others(participant.room, participant.user_id, "stream",
                               {"type": "remove", "userId": participant.user_id, "streamId": stream_id})

    def _end_subscriptions(self, participant):
        for subscription_id in list(participant.subscriptions):
            self._release("subscribe", subscription_id)
        participant.subscriptions = {}

    def end_session(self, participant):
        """The participant leaves: its subscriptions and streams go first, then the leave."""
        room = participant.room
        self._end_subscriptions(participant)
        self._remove_streams(participant)
        room.participants.pop(participant.user_id, None)
        self.notify_others(room, participant.user_id, "participant",
                           {"type": "leave", "userId": participant.user_id, "reason": LEAVE_REASON})
        if participant.link is not None and participant.link.session is participant:
            participant.link.session = None
        if not room.participants:
            del self.rooms[room.room_id]

    def link_lost(self, link):
        # The session stays for a relogin.
        if link.session is not None and link.session.link is link:
            link.session.link = None
        link.session = None

    # Methods -----------------------------------------------------------------

    async def handle(self, link, method, params):
        """Runs one valid request; returns its result or raises Failure."""
        if method in ("login", "relogin"):
            return self._login(link, params, method == "relogin")
        participant = link.session
        if participant is None:
            raise Failure(NOT_LOGGED_IN, "Invalid Request", "%s before login on this link" % method)
        result = getattr(self, "_" + method)(participant, params)
        return await result if inspect.isawaitable(result) else result

    def _still_in_room(self, participant):
        return self.rooms.get(participant.room.room_id) is participant.room and \
            participant.room.participants.get(participant.user_id) is participant

    def _login(self, link, params, relogin):
        room = self.rooms.get(params["roomId"])
        if room is None:
            room = self.rooms[params["roomId"]] = Room(params["roomId"])
        user_id = params["userId"]
        existing = room.participants.get(user_id)
        if link.session is not None and link.session is not existing:
            self.end_session(link.session)
        session_timeout = False
        if existing is None:
            participant = room.participants[user_id] = Participant(room, params, link)
            self.notify_others(room, user_id, "participant", dict(participant.record(), type="join"))
            session_timeout = relogin
        else:
            participant = existing
            old_link = participant.link
            if old_link is not None and old_link is not link:
                old_link.session = None
                if not relogin:
                    self.send(old_link, jsonrpc.notification("drop", {"cause": "repeatlogin"}))
            if not relogin:
                # A new login is a new session: what the old one published is gone.
                self._remove_streams(participant)
                self._end_subscriptions(participant)
            participant.update(params)
            participant.link = link
        link.session = participant
        return room.login_result(session_timeout)

    def _logout(self, participant, params):
        self.end_session(participant)
        return {}

    async def _publish(self, participant, params):
        stream_id = params["streamId"]
        sdp = await self._answer("publish", stream_id, params["sdp"], participant, params)
        if not self._still_in_room(participant):
            # The session ended while the media server answered: nothing to keep.
            self._release("publish", stream_id)
            return {"streamId": stream_id, "sdp": sdp}
        known = stream_id in participant.streams
        participant.streams[stream_id] = copy.deepcopy(params)
        if not known:
            self.notify_others(participant.room, participant.user_id, "stream", stream_add(participant.user_id, params))
        return {"streamId": stream_id, "sdp": sdp}

    def announce_stream(self, participant, publish):
        """A stream stored as its publish would store it, without a media answer: the others hear it added."""
        known = publish["streamId"] in participant.streams
        participant.streams[publish["streamId"]] = copy.deepcopy(publish)
        if not known:
            self.notify_others(participant.room, participant.user_id, "stream", stream_add(participant.user_id, publish))

    def _own_stream(self, participant, stream_id):
        if stream_id not in participant.streams:
            raise Failure(UNKNOWN_ID, "Invalid params", "no stream %s of user %s" % (stream_id, participant.user_id))
        return participant.streams[stream_id]

    def _unpublish(self, participant, params):
        self._own_stream(participant, params["id"])
        del participant.streams[params["id"]]
        self._release("publish", params["id"])
        self.notify_others(participant.room, participant.user_id, "stream",
                           {"type": "remove", "userId": participant.user_id, "streamId": params["id"]})
        return {}

    def _publishControl(self, participant, params):
        stream = self._own_stream(participant, params["streamId"])
        video = (stream.get("media") or {}).get("video")
        if params["type"] == "simulcast" and video is not None and params.get("simulcast"):
            video["simulcast"] = copy.deepcopy(params["simulcast"])
            self.notify_others(participant.room, participant.user_id, "stream",
                               {"type": "update", "userId": participant.user_id, "streamId": params["streamId"],
                                "data": {"simulcast": params["simulcast"]}})
        return {}

    def _find_stream(self, room, publisher, stream_id):
        owner = room.participants.get(publisher)
        if owner is None or stream_id not in owner.streams:
            raise Failure(STREAM_NOT_FOUND, "Not found stream",
                          "no stream %s of user %s in room %s" % (stream_id, publisher, room.room_id))

    async def _subscribe(self, participant, params):
        for medium in ("audio", "video"):
            part = params["media"][medium]
            if part["has"]:
                self._find_stream(participant.room, params["userId"], part["streamId"])
        sdp = await self._answer("subscribe", params["subscriptionId"], params["sdp"], participant, params)
        if not self._still_in_room(participant):
            self._release("subscribe", params["subscriptionId"])
            return {"subscriptionId": params["subscriptionId"], "sdp": sdp}
        participant.subscriptions[params["subscriptionId"]] = copy.deepcopy(params)
        return {"subscriptionId": params["subscriptionId"], "sdp": sdp}

    def _own_subscription(self, participant, subscription_id):
        if subscription_id not in participant.subscriptions:
            raise Failure(UNKNOWN_ID, "Invalid params", "no subscription %s of user %s" % (subscription_id, participant.user_id))
        return participant.subscriptions[subscription_id]

    def _unsubscribe(self, participant, params):
        self._own_subscription(participant, params["id"])
        del participant.subscriptions[params["id"]]
        self._release("subscribe", params["id"])
        return {}

    def _subscribeControl(self, participant, params):
        subscription = self._own_subscription(participant, params["subscriptionId"])
        if params["type"] == "simulcast" and params["rid"] in RIDS:
            subscription["media"]["video"]["rid"] = params["rid"]
            if self.media is not None:
                self.media.subscription_control(params["subscriptionId"], params["rid"])
        return {}

    def _switchPermission(self, participant, params):
        participant.permission = copy.deepcopy(params["permission"])
        return {}

    def _controlCommand(self, participant, params):
        change = MUTE_COMMANDS.get(params["type"])
        stream_id = params.get("streamId")
        if change is None or params["member"] != participant.user_id or stream_id not in participant.streams:
            return {}
        name, flag, value = change
        medium = (participant.streams[stream_id].get("media") or {}).get(name)
        if medium is None:
            return {}
        medium[flag] = value
        self.notify_others(participant.room, participant.user_id, "stream",
                           {"type": "update", "userId": participant.user_id, "streamId": stream_id,
                            "data": {"liveStatus": {name: _live_status(medium)}}})
        return {}
