"""Subtitles of the meeting room.

Each member has its own subtitle settings: the switch, the speech language
and the translation language. "SET_SUBTITLES_LANG",
"SET_SUBTITLES_TRANSLATE_LANG" and "SWITCH_SUBTITLES" are answered to their
sender; "SWITCH_ATTENDEE_SUBTITLES" (host and co-hosts only) is answered and
notified to everybody. An attendee switches subtitles on only while the room
allows attendee subtitles; switching off is always allowed.

While somebody in the room has subtitles on, every member's uploaded Speex
blocks are decoded and recognised per speaker (speech.py); the speaker's
interim hypotheses and the final text of each utterance go as "MESSAGE"
transcription records to every member whose subtitles are on. The first
record of an utterance opens a new segment ("nextSegment" 1). A member who
asked for a translation gets the recognised text marked with the language
as its translation (a stand-in: the service translates nothing).
"""

import asyncio
import concurrent.futures
import logging
import time

from . import speech

log = logging.getLogger("meeting_service.subtitles")

INTERIM_TYPE = "1"
FINAL_TYPE = "0"
DEFAULT_SPEECH_LANG = "cn"
# Blocks kept per connection for the control call; about 66 minutes of speech.
MAX_KEPT_FRAMES = 100000


def _now_ms():
    return int(time.time() * 1000)


def translation_of(text, lang):
    return "[%s] %s" % (lang, text)


class Settings:
    """One member's subtitle settings."""

    def __init__(self):
        self.on = False
        self.speech_lang = DEFAULT_SPEECH_LANG
        self.translate_lang = ""
        self.translate_on = False


def settings_of(member):
    settings = getattr(member, "subtitles", None)
    if settings is None:
        settings = member.subtitles = Settings()
    return settings


class Speaker:
    """One account's speech: its recogniser, its segments, its work queue."""

    def __init__(self, room, account_id, words):
        self.room = room
        self.account_id = account_id
        self.recogniser = speech.Recogniser(words)
        self.decoders = {}  # connection id -> SpeexBlockDecoder
        self.executor = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        self.queue = []  # (connection id, block), waiting for the worker
        self.working = False
        self.segment_open = False
        self.segments = 0
        self.segment_start_ms = 0
        # The stamp of the last interim record sent in the open segment.
        self.last_interim_ms = None

    def work(self, blocks):
        # On the speaker's own thread: decode, then recognise in arrival order.
        events = []
        for conn_id, block in blocks:
            decoder = self.decoders.get(conn_id)
            if decoder is None:
                decoder = self.decoders[conn_id] = speech.SpeexBlockDecoder()
            events.extend(self.recogniser.feed(decoder.decode(block)))
        return events

    def close(self):
        self.executor.shutdown(wait=False)


class RoomSpeech:
    """The speech of one room."""

    def __init__(self, room):
        self.room = room
        self.speakers = {}
        self.words = []  # the recogniser's vocabulary; empty: the general language model
        self.records = []  # every transcription record sent, once (not once per receiver)
        self.unavailable_logged = False

    def listening(self):
        return any(settings_of(m).on for m in self.room.members.values())

    def on_block(self, conn, member, block):
        if not self.listening():
            return
        why = speech.available()
        if why is not None:
            if not self.unavailable_logged:
                log.warning("no recognition: %s", why)
                self.unavailable_logged = True
            return
        speaker = self.speakers.get(member.account_id)
        if speaker is None:
            speaker = self.speakers[member.account_id] = Speaker(self.room, member.account_id, self.words)
        speaker.queue.append((conn.id, block))
        if not speaker.working:
            speaker.working = True
            asyncio.ensure_future(self._drain(speaker))

    async def _drain(self, speaker):
        loop = asyncio.get_running_loop()
        try:
            while speaker.queue:
                blocks, speaker.queue = speaker.queue, []
                events = await loop.run_in_executor(speaker.executor, speaker.work, blocks)
                for kind, text in events:
                    await self._deliver(speaker, kind, text)
        except Exception:  # a recogniser failure must not end the room
            log.exception("recognition of %s failed", speaker.account_id)
        finally:
            speaker.working = False

    async def _deliver(self, speaker, kind, text):
        room = self.room
        member = room.members.get(speaker.account_id)
        if member is None:
            return
        now = _now_ms()
        if kind == "interim":
            # The recogniser spaces its hypotheses on its own clock; the stamps
            # sent are whole wall-clock milliseconds taken later, so the spacing
            # is kept on them too.
            last = speaker.last_interim_ms
            if last is not None and now - last < speech.INTERIM_INTERVAL_S * 1000:
                return
            speaker.last_interim_ms = now
        else:
            speaker.last_interim_ms = None
        opens = not speaker.segment_open
        if opens:
            speaker.segments += 1
            speaker.segment_start_ms = now
        speaker.segment_open = kind != "final"
        lang = settings_of(member).speech_lang
        record = {
            "original": text,
            "nextSegment": 1 if opens else 0,
            "startTime": str(speaker.segment_start_ms),
            "endTime": str(now),
            "language": lang,
            "type": INTERIM_TYPE if kind == "interim" else FINAL_TYPE,
            "featureId": "",
            "featureName": member.name,
            "translation": [],
            "segmentCount": speaker.segments,
            "aid": speaker.account_id,
        }
        self.records.append({"aid": speaker.account_id, "type": record["type"], "original": text,
                             "nextSegment": record["nextSegment"], "timestamp": now})
        for receiver in list(room.members.values()):
            settings = settings_of(receiver)
            if not settings.on:
                continue
            one = dict(record)
            if settings.translate_on and settings.translate_lang:
                one["translation"] = [{"lang": settings.translate_lang,
                                       "content": translation_of(text, settings.translate_lang)}]
            message = {"command": "MESSAGE", "body": {"trans_result": one, "aid": speaker.account_id},
                       "timestamp": now, "name": member.name}
            for conn in list(receiver.connections):
                await conn.send(message)

    def member_gone(self, account_id):
        speaker = self.speakers.pop(account_id, None)
        if speaker is not None:
            speaker.close()

    def connection_gone(self, account_id, conn_id):
        speaker = self.speakers.get(account_id)
        if speaker is not None:
            speaker.decoders.pop(conn_id, None)

    def close(self):
        for speaker in self.speakers.values():
            speaker.close()
        self.speakers = {}


def room_speech(room):
    value = getattr(room, "speech", None)
    if value is None:
        value = room.speech = RoomSpeech(room)
    return value


def keep_frame(conn, block):
    frames = conn.frames
    frames.append(bytes(block))
    if len(frames) > MAX_KEPT_FRAMES:
        del frames[:len(frames) - MAX_KEPT_FRAMES]


# --- Commands ---

def _room_helpers():
    from . import room as room_module
    return room_module


async def _set_subtitles_lang(rooms, conn, message, silent):
    helpers = _room_helpers()
    room, member = helpers._member(conn)
    if member is None:
        return
    lang = helpers._data(message).get("lang")
    ok = isinstance(lang, str) and bool(lang)
    if ok:
        settings_of(member).speech_lang = lang
    room.events.append({"event": "subtitles lang", "accountId": member.account_id, "lang": lang, "result": ok})
    if not silent:
        await conn.send({"command": "RESPONSE_SET_SUBTITLES_LANG", "data": {
            "result": ok, "lang": lang if isinstance(lang, str) else "", "engineConnect": ok}})


async def _set_subtitles_translate_lang(rooms, conn, message, silent):
    helpers = _room_helpers()
    room, member = helpers._member(conn)
    if member is None:
        return
    data = helpers._data(message)
    lang = data.get("translateLang")
    status = data.get("switchStatus")
    lang_text = lang if isinstance(lang, str) else ""
    # Off needs no language; on needs one.
    ok = isinstance(status, bool) and (lang is None or isinstance(lang, str)) and (not status or bool(lang_text))
    if ok:
        settings = settings_of(member)
        settings.translate_on = status
        settings.translate_lang = lang_text if status else ""
    room.events.append({"event": "subtitles translate lang", "accountId": member.account_id, "translateLang": lang,
                        "switchStatus": status, "result": ok})
    if not silent:
        await conn.send({"command": "RESPONSE_SET_SUBTITLES_TRANSLATE_LANG", "data": {
            "result": ok, "lang": lang_text, "switchStatus": status if isinstance(status, bool) else False}})


async def _switch_subtitles(rooms, conn, message, silent):
    helpers = _room_helpers()
    room, member = helpers._member(conn)
    if member is None:
        return
    status = helpers._data(message).get("switchStatus")
    why = None
    if not isinstance(status, bool):
        why = "switchStatus %r" % (status,)
    elif status and not helpers._moderates(room.role_of(member.account_id)) \
            and not room.state.get("attendeeSubtitlesStatus"):
        why = "attendee subtitles are not allowed"
    if why is not None:
        helpers._refused(room, conn, member, "SWITCH_SUBTITLES", why)
    else:
        settings_of(member).on = status
        room.events.append({"event": "subtitles", "accountId": member.account_id, "switchStatus": status})
    if not silent:
        await conn.send({"command": "RESPONSE_SWITCH_SUBTITLES", "data": {
            "result": why is None, "switchStatus": status if isinstance(status, bool) else False}})


async def _switch_attendee_subtitles(rooms, conn, message, silent):
    helpers = _room_helpers()
    room, member = helpers._member(conn)
    if member is None:
        return
    status = helpers._data(message).get("switchStatus")
    why = None
    if not helpers._moderates(room.role_of(member.account_id)):
        why = "not host or co-host"
    elif not isinstance(status, bool):
        why = "switchStatus %r" % (status,)
    shown = status if isinstance(status, bool) else False
    if why is not None:
        helpers._refused(room, conn, member, "SWITCH_ATTENDEE_SUBTITLES", why)
        if not silent:
            await conn.send({"command": "RESPONSE_SWITCH_ATTENDEE_SUBTITLES",
                             "data": {"result": False, "switchStatus": shown}})
        return
    room.state["attendeeSubtitlesStatus"] = status
    room.events.append({"event": "attendee subtitles", "accountId": member.account_id, "switchStatus": status})
    if not silent:
        await conn.send({"command": "RESPONSE_SWITCH_ATTENDEE_SUBTITLES",
                         "data": {"result": True, "switchStatus": status}})
    await helpers._send_all(room, {"command": "NOTIFY_SWITCH_ATTENDEE_SUBTITLES",
                                   "data": {"result": True, "switchStatus": status}})


COMMANDS = {
    "SET_SUBTITLES_LANG": _set_subtitles_lang,
    "SET_SUBTITLES_TRANSLATE_LANG": _set_subtitles_translate_lang,
    "SWITCH_ATTENDEE_SUBTITLES": _switch_attendee_subtitles,
    "SWITCH_SUBTITLES": _switch_subtitles,
}
