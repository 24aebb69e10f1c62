#!/usr/bin/python3
"""An independent participant of a Janus videoroom, made of GStreamer's webrtcbin (see README.md).

subscribe: joins the Janus room as a subscriber of one feed, talking to Janus's HTTP
API directly (Janus offers, webrtcbin answers), decodes what arrives and writes it out:
Opus as 48 kHz PCM in a WAV file, H.264 or VP8 video as raw I420 frames with an index
line per frame. A JSON status file, rewritten once a second, counts the RTP packets,
the samples and the frames so far.

publish: a publisher that does not use our SDK: logs in to the reference RTC signalling
service, sends "publish" with webrtcbin's offer and takes the service's answer, then
sends a WAV file (looped) as Opus and/or GStreamer's SMPTE test picture as H.264 or VP8.

Stops on SIGTERM, SIGINT or the end of a stdin pipe; the WAV file and the status are
complete after every status update and at exit.
"""

import argparse
import asyncio
import itertools
import json
import os
import random
import signal
import stat
import struct
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstSdp", "1.0")
    gi.require_version("GstWebRTC", "1.0")
    gi.require_version("GstVideo", "1.0")
    gi.require_version("GstRtp", "1.0")
    from gi.repository import GLib, Gst, GstRtp, GstSdp, GstVideo, GstWebRTC  # noqa: E402
except (ImportError, ValueError) as missing:
    print("gst_participant: missing GStreamer's Python bindings or webrtcbin's typelibs "
          "(python3-gi, gir1.2-gst-plugins-bad-1.0): %s" % missing, file=sys.stderr)
    sys.exit(3)

from janus.client import LONG_POLL_S, VIDEOROOM, JanusClient, JanusError  # noqa: E402

EXIT_MISSING = 3
EXIT_FAILED = 1
STATUS_PERIOD_S = 1.0
SAMPLE_RATE = 48000
SAMPLE_BYTES = 2
FRAME_MS = 20
KEEPALIVE_PERIOD_S = 20.0
REQUEST_TIMEOUT_S = 10.0
SIGNALLING_TIMEOUT_S = 20.0
# Janus answers a subscriber's join with 428 "No such feed" while the feed's
# publisher has joined but not yet published; the service may already list
# the feed then. Ask again for a while.
NO_SUCH_FEED = 428
FEED_WAIT_S = 10.0
FEED_RETRY_S = 0.2
OPUS_PT = 111
OPUS_BITRATE = 64000
REQUIRED_ELEMENTS = ("webrtcbin", "nicesrc", "dtlssrtpenc", "srtpenc", "opusenc", "opusdec", "rtpopuspay",
                     "rtpopusdepay", "appsrc", "appsink", "audioconvert", "audioresample")
# Only asked for when video is sent or wanted.
VIDEO_ELEMENTS = ("videotestsrc", "videoconvert", "x264enc", "rtph264pay", "rtph264depay", "avdec_h264", "vp8enc",
                  "rtpvp8pay", "rtpvp8depay", "vp8dec")
VIDEO_PT = 98
VIDEO_CLOCK_RATE = 90000
# The camera the tests stand in for: 640x360 at 15 frames a second, a key frame every 2 s.
VIDEO_WIDTH = 640
VIDEO_HEIGHT = 360
VIDEO_FPS = 15
VIDEO_KEY_INTERVAL = 30
VIDEO_ENCODINGS = {"h264": "H264", "vp8": "VP8"}


def now_ms():
    return int(time.time() * 1000)


def write_json_atomically(path, value):
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".status-", dir=directory)
    with os.fdopen(fd, "w") as out:
        json.dump(value, out)
    os.replace(temporary, path)


class WavWriter:
    """16-bit PCM; the header is brought up to date at every `flush`, so the file is always readable."""

    HEADER = 44

    def __init__(self, path, channels):
        self.channels = channels
        self.data_bytes = 0
        self.file = open(path, "wb")
        self.file.write(self._header())

    def _header(self):
        block = self.channels * SAMPLE_BYTES
        return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + self.data_bytes, b"WAVE", b"fmt ", 16, 1,
                           self.channels, SAMPLE_RATE, SAMPLE_RATE * block, block, 8 * SAMPLE_BYTES, b"data",
                           self.data_bytes)

    def append(self, pcm):
        self.file.write(pcm)
        self.data_bytes += len(pcm)

    def flush(self):
        self.file.seek(0)
        self.file.write(self._header())
        self.file.seek(0, os.SEEK_END)
        self.file.flush()

    def close(self):
        self.flush()
        self.file.close()


def missing_elements(video=False):
    wanted = REQUIRED_ELEMENTS + (VIDEO_ELEMENTS if video else ())
    return [name for name in wanted if Gst.ElementFactory.find(name) is None]


def video_sender(codec, ssrc, pattern="smpte"):
    """The test camera's branch into webrtcbin: live SMPTE bars at 640x360, 15 fps, as H.264 (constrained
    baseline, level 3.1: what a Janus room with h264_profile 42e01f takes) or VP8; the payloader's output."""
    elements = [make("videotestsrc", is_live=True, pattern=pattern),
                make("capsfilter", caps=Gst.Caps.from_string(
                    "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1"
                    % (VIDEO_WIDTH, VIDEO_HEIGHT, VIDEO_FPS)))]
    if codec == "h264":
        elements += [make("x264enc", tune="zerolatency", key_int_max=VIDEO_KEY_INTERVAL, option_string="level=3.1"),
                     make("capsfilter", caps=Gst.Caps.from_string("video/x-h264,profile=constrained-baseline")),
                     make("rtph264pay", pt=VIDEO_PT, config_interval=-1, ssrc=ssrc),
                     # What webrtcbin writes into the offer's fmtp; the stream is what it says.
                     make("capsfilter", caps=Gst.Caps.from_string(
                         "application/x-rtp,media=video,encoding-name=H264,clock-rate=%d,payload=%d,"
                         "packetization-mode=(string)1,ssrc=(uint)%d"
                         % (VIDEO_CLOCK_RATE, VIDEO_PT, ssrc)))]
    else:
        elements += [make("vp8enc", deadline=1, keyframe_max_dist=VIDEO_KEY_INTERVAL),
                     make("rtpvp8pay", pt=VIDEO_PT, ssrc=ssrc),
                     make("capsfilter", caps=Gst.Caps.from_string(
                         "application/x-rtp,media=video,encoding-name=VP8,clock-rate=%d,payload=%d,ssrc=(uint)%d"
                         % (VIDEO_CLOCK_RATE, VIDEO_PT, ssrc)))]
    return elements


# The layers of a simulcast publisher: rid, size, x264 bit rate (kbit/s); as the SDK's big, middle and small.
SIMULCAST_LAYERS = (("h", 640, 360, 1200), ("m", 480, 270, 600), ("l", 320, 180, 300))
MID_EXTENSION_ID = 1
MID_URI = "urn:ietf:params:rtp-hdrext:sdes:mid"
RID_EXTENSION_ID = 2
RID_URI = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"
# webrtcbin's mid of the first video section of an offer without audio.
SIMULCAST_MID = "video0"


def simulcast_sender(pipeline, pattern="smpte"):
    """Three H.264 layers of the test picture, each on its own SSRC with the mid and rid header extensions
    (Janus tells a new SSRC's section by its mid and its layer by its rid), funnelled into one payloader
    output for webrtcbin; the offer gets a=rid lines and a=simulcast from the caps."""
    source = make("videotestsrc", is_live=True, pattern=pattern)
    tee = make("tee")
    funnel = make("rtpfunnel")
    caps = ("application/x-rtp,media=video,encoding-name=H264,clock-rate=%d,payload=%d,packetization-mode=(string)1,"
            "extmap-%d=(string)%s,extmap-%d=(string)%s"
            % (VIDEO_CLOCK_RATE, VIDEO_PT, MID_EXTENSION_ID, MID_URI, RID_EXTENSION_ID, RID_URI))
    caps += "".join(",rid-%s=(string)send" % rid for rid, _, _, _ in SIMULCAST_LAYERS)
    caps += ",a-simulcast=(string)\"send %s\"" % ";".join(rid for rid, _, _, _ in SIMULCAST_LAYERS)
    out = make("capsfilter", caps=Gst.Caps.from_string(caps))
    raw = make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1"
                                                       % (VIDEO_WIDTH, VIDEO_HEIGHT, VIDEO_FPS)))
    for element in (source, raw, tee, funnel, out):
        pipeline.add(element)
    link_all([source, raw, tee])
    payloaders = []
    for rid, width, height, bitrate in SIMULCAST_LAYERS:
        payloader = make("rtph264pay", pt=VIDEO_PT, config_interval=-1, ssrc=random.randint(1, 0xFFFFFFFF))
        for uri, number, name, value in ((MID_URI, MID_EXTENSION_ID, "mid", SIMULCAST_MID),
                                         (RID_URI, RID_EXTENSION_ID, "rid", rid)):
            extension = GstRtp.RTPHeaderExtension.create_from_uri(uri)
            extension.set_id(number)
            extension.set_property(name, value)
            payloader.emit("add-extension", extension)
        chain = [make("queue"), make("videoscale"),
                 make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,width=%d,height=%d" % (width, height))),
                 make("x264enc", tune="zerolatency", key_int_max=VIDEO_KEY_INTERVAL, bitrate=bitrate),
                 make("capsfilter", caps=Gst.Caps.from_string("video/x-h264,profile=constrained-baseline")),
                 payloader]
        for element in chain:
            pipeline.add(element)
        link_all(chain)
        tee.link(chain[0])
        payloader.link(funnel)
        payloaders.append(payloader)
    link_all([funnel, out])
    return out, payloaders


class FrameWriter:
    """Decoded pictures as raw I420 (planes without row padding) appended to one file, and an index of one
    line per picture: its byte offset, width, height, arrival (unix ms) and presentation time (ns, -1 if
    none). Both are flushed at every status update, the index after the frames it lists."""

    def __init__(self, path, index_path):
        self.file = open(path, "wb")
        self.index = open(index_path, "w")
        self.offset = 0

    def append(self, planes, width, height, arrival_ms, pts):
        self.file.write(planes)
        self.index.write("%d %d %d %d %d\n" % (self.offset, width, height, arrival_ms, pts))
        self.offset += len(planes)

    def flush(self):
        self.file.flush()
        self.index.flush()

    def close(self):
        self.flush()
        self.file.close()
        self.index.close()


def i420_planes(buffer, caps):
    """The three planes of an I420 buffer without row padding; None when it cannot be read."""
    info = GstVideo.VideoInfo.new_from_caps(caps)
    if info is None or info.finfo.format != GstVideo.VideoFormat.I420:
        return None
    ok, mapped = buffer.map(Gst.MapFlags.READ)
    if not ok:
        return None
    try:
        data = mapped.data
        out = bytearray()
        width, height = info.width, info.height
        for plane, (w, h) in enumerate(((width, height), ((width + 1) // 2, (height + 1) // 2),
                                        ((width + 1) // 2, (height + 1) // 2))):
            stride, offset = info.stride[plane], info.offset[plane]
            if stride == w:
                out += data[offset:offset + w * h]
            else:
                for row in range(h):
                    out += data[offset + row * stride:offset + row * stride + w]
        return bytes(out), width, height
    finally:
        buffer.unmap(mapped)


def make(factory, **properties):
    element = Gst.ElementFactory.make(factory)
    if element is None:
        raise RuntimeError("GStreamer element %s is missing" % factory)
    for name, value in properties.items():
        element.set_property(name.rstrip("_").replace("_", "-"), value)
    return element


def link_all(elements):
    for left, right in zip(elements, elements[1:]):
        if not left.link(right):
            raise RuntimeError("cannot link %s to %s" % (left.get_name(), right.get_name()))


def sdp_text(description):
    return description.sdp.as_text()


def sdp_message(text):
    ok, message = GstSdp.SDPMessage.new_from_text(text)
    if ok != GstSdp.SDPResult.OK:
        raise RuntimeError("unreadable SDP")
    return message


class Participant:
    """What both modes share: the pipeline with its webrtcbin, the status file, the main loop."""

    mode = None

    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.pipeline = Gst.Pipeline.new(self.mode)
        self.webrtc = make("webrtcbin", bundle_policy=GstWebRTC.WebRTCBundlePolicy.MAX_BUNDLE)
        self.pipeline.add(self.webrtc)
        self.lock = threading.Lock()
        self.status = {"mode": self.mode, "state": "starting", "error": None, "ice_state": None,
                       "connection_state": None, "rtp_packets": 0, "started_unix_ms": now_ms()}
        self.webrtc.connect("notify::ice-connection-state", self._on_ice_state)
        self.webrtc.connect("notify::connection-state", self._on_connection_state)
        bus = self.pipeline.get_bus()
        bus.add_signal_watch()
        bus.connect("message::error", self._on_error_message)
        self.exit_code = 0

    # Status --------------------------------------------------------------

    def update(self, **fields):
        with self.lock:
            self.status.update(fields)

    def count(self, key, amount=1):
        with self.lock:
            self.status[key] = self.status.get(key, 0) + amount

    def write_status(self):
        self.before_status()
        with self.lock:
            snapshot = dict(self.status, updated_unix_ms=now_ms())
        write_json_atomically(self.args.status, snapshot)
        return True

    def before_status(self):
        pass

    # Pad probes that count RTP packets, audio or video, as they pass (on GStreamer's threads).
    def _count_rtp(self, _pad, _info):
        self.count("rtp_packets")
        return Gst.PadProbeReturn.OK

    def _count_video_rtp(self, _pad, _info):
        with self.lock:
            self.status["rtp_packets"] += 1
            self.status["video_rtp_packets"] += 1
        return Gst.PadProbeReturn.OK

    def fail(self, why):
        print("gst_participant: %s" % why, file=sys.stderr, flush=True)
        self.update(state="failed", error=str(why))
        self.exit_code = EXIT_FAILED
        self.loop.quit()

    def _on_error_message(self, _bus, message):
        error, debug = message.parse_error()
        self.fail("%s (%s)" % (error.message, debug))

    def _on_ice_state(self, webrtc, _spec):
        self.update(ice_state=webrtc.get_property("ice-connection-state").value_nick)

    def _on_connection_state(self, webrtc, _spec):
        state = webrtc.get_property("connection-state").value_nick
        self.update(connection_state=state)
        if state == "connected":
            self.update(state="connected")

    # Life ----------------------------------------------------------------

    def run(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, self._quit)
        if _stdin_is_pipe():
            GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self._on_stdin)
        GLib.timeout_add(int(STATUS_PERIOD_S * 1000), self.write_status)
        self.write_status()
        try:
            self.start()
        except (RuntimeError, JanusError, OSError) as error:
            self.fail(error)
        if self.status["state"] != "failed":
            self.loop.run()
        self.pipeline.set_state(Gst.State.NULL)
        self.finish()
        if self.status["state"] != "failed":
            self.update(state="ended")
        self.write_status()
        return self.exit_code

    def _quit(self):
        self.loop.quit()
        return GLib.SOURCE_REMOVE

    def _on_stdin(self, fd, _condition):
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        if not data:
            self.loop.quit()
            return False
        return True

    def on_main(self, call, *args):
        """Runs `call` on the main loop (GStreamer's signals come from its own threads)."""
        def once():
            try:
                call(*args)
            except (RuntimeError, JanusError, OSError, KeyError, ValueError) as error:
                self.fail(error)
            return GLib.SOURCE_REMOVE
        GLib.idle_add(once)

    def promise(self, then):
        return Gst.Promise.new_with_change_func(lambda p: self.on_main(then, p.get_reply()))

    def start(self):
        raise NotImplementedError

    def finish(self):
        pass


def _stdin_is_pipe():
    try:
        return stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode)
    except (OSError, ValueError):
        return False


class Receiver(Participant):
    """What both receiving modes share: each medium that arrives gets a decoding branch; Opus into a WAV file."""

    def __init__(self, args):
        super().__init__(args)
        self.wav = None
        # Per decoded buffer: when it arrived and the samples so far, so a test can tell when it heard what.
        self.timing = open(args.timing, "w") if args.timing else None
        self.frames = None
        self.update(samples=0, sample_rate=SAMPLE_RATE, channels=args.channels, first_sample_unix_ms=None,
                    latency_ms=args.latency, ignored_pads=0, wav=args.wav, video_rtp_packets=0, video_frames=0,
                    video_codec=None, video_width=None, video_height=None, first_frame_unix_ms=None,
                    video_file=args.video_out, video_index=args.video_out and args.video_out + ".index")
        self.webrtc.set_property("latency", args.latency)
        self.webrtc.connect("pad-added", self._on_pad_added)
        # Media encoding name -> what decodes it; without a file to write, a medium goes to a fakesink.
        self.branches = {}
        if args.wav:
            self.branches["OPUS"] = self._opus_branch
        if args.video_out:
            self.branches["H264"] = lambda pad: self._video_branch(pad, "H264")
            self.branches["VP8"] = lambda pad: self._video_branch(pad, "VP8")

    def _on_pad_added(self, _webrtc, pad):
        if pad.get_direction() != Gst.PadDirection.SRC:
            return
        caps = pad.get_current_caps() or pad.query_caps(None)
        name = caps.get_structure(0).get_string("encoding-name") or ""
        build = self.branches.get(name.upper())
        if build is None:
            self.count("ignored_pads")
            sink = make("fakesink", sync=False, async_=False)
            self.pipeline.add(sink)
            sink.sync_state_with_parent()
            pad.link(sink.get_static_pad("sink"))
            return
        build(pad)

    def _opus_branch(self, pad):
        self.wav = WavWriter(self.args.wav, self.args.channels)
        depay = make("rtpopusdepay")
        elements = [depay, make("opusdec", plc=True), make("audioconvert"), make("audioresample"),
                    make("capsfilter", caps=Gst.Caps.from_string(
                        "audio/x-raw,format=S16LE,layout=interleaved,rate=%d,channels=%d"
                        % (SAMPLE_RATE, self.args.channels))),
                    make("appsink", emit_signals=True, sync=False, async_=False)]
        self._attach(pad, elements, self._on_pcm, self._count_rtp, "audio")

    def _attach(self, pad, elements, on_sample, count, what):
        """A decoding branch from depayloader to appsink, started and fed from webrtcbin's pad."""
        for element in elements:
            self.pipeline.add(element)
        link_all(elements)
        elements[-1].connect("new-sample", on_sample)
        elements[0].get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, count)
        for element in elements:
            element.sync_state_with_parent()
        if pad.link(elements[0].get_static_pad("sink")) != Gst.PadLinkReturn.OK:
            raise RuntimeError("cannot link webrtcbin's %s pad" % what)

    def _video_branch(self, pad, encoding):
        if self.frames is not None:
            raise RuntimeError("a second video medium arrived")
        self.frames = FrameWriter(self.args.video_out, self.args.video_out + ".index")
        if encoding == "H264":
            # Pictures the decoder had to conceal are not output: a lost packet shows as a missing frame.
            depay = make("rtph264depay", request_keyframe=True)
            decoder = [make("avdec_h264", output_corrupt=False)]
        else:
            depay = make("rtpvp8depay", request_keyframe=True)
            decoder = [make("vp8dec")]
        elements = [depay] + decoder + [make("videoconvert"),
                                        make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,format=I420")),
                                        make("appsink", emit_signals=True, sync=False, async_=False)]
        self.update(video_codec=encoding)
        self._attach(pad, elements, self._on_picture, self._count_video_rtp, "video")

    def _on_picture(self, appsink):
        sample = appsink.emit("pull-sample")
        buffer = sample.get_buffer()
        picture = i420_planes(buffer, sample.get_caps())
        if picture is None:
            return Gst.FlowReturn.OK
        planes, width, height = picture
        pts = buffer.pts if buffer.pts != Gst.CLOCK_TIME_NONE else -1
        arrival = now_ms()
        with self.lock:
            self.frames.append(planes, width, height, arrival, pts)
            if self.status["first_frame_unix_ms"] is None:
                self.status["first_frame_unix_ms"] = arrival
            self.status["video_frames"] += 1
            self.status["video_width"] = width
            self.status["video_height"] = height
        return Gst.FlowReturn.OK

    def _on_pcm(self, appsink):
        sample = appsink.emit("pull-sample")
        buffer = sample.get_buffer()
        ok, info = buffer.map(Gst.MapFlags.READ)
        if ok:
            with self.lock:
                if self.status["first_sample_unix_ms"] is None:
                    # Back to when it was sent: the jitter buffer held it for the latency.
                    self.status["first_sample_unix_ms"] = now_ms() - self.args.latency
                self.wav.append(bytes(info.data))
                self.status["samples"] += info.size // (SAMPLE_BYTES * self.args.channels)
                if self.timing is not None:
                    self.timing.write("%d %d\n" % (now_ms(), self.status["samples"]))
            buffer.unmap(info)
        return Gst.FlowReturn.OK

    def before_status(self):
        with self.lock:
            if self.wav is not None:
                self.wav.flush()
            if self.timing is not None:
                self.timing.flush()
            if self.frames is not None:
                self.frames.flush()

    def finish(self):
        with self.lock:
            if self.frames is not None:
                self.frames.close()
                self.frames = None
            if self.wav is not None:
                self.wav.close()
                self.wav = None
            if self.timing is not None:
                self.timing.close()
                self.timing = None


def _timed_out(error):
    if isinstance(error, urllib.error.URLError) and isinstance(error.reason, TimeoutError):
        return True
    return isinstance(error, TimeoutError)


class Subscriber(Receiver):
    """Janus offers the feed; webrtcbin answers."""

    mode = "subscribe"

    def __init__(self, args):
        super().__init__(args)
        self.janus = JanusClient(args.janus)
        self.session = None
        self.handle = None
        self.stop_polling = threading.Event()
        self.poller = None
        self.video_mids = []
        self.offered = False
        self.join_deadline = 0.0
        self.update(room=args.room, feed=args.feed, substream=None)
        self.webrtc.connect("on-ice-candidate", self._on_ice_candidate)
        self.webrtc.connect("notify::ice-gathering-state", self._on_gathering_state)

    def start(self):
        self.session = self.janus.create_session()
        self.handle = self.janus.attach(self.session, VIDEOROOM)
        self.update(session=self.session, handle=self.handle, state="negotiating")
        self.pipeline.set_state(Gst.State.PLAYING)
        self.poller = threading.Thread(target=self._poll, name="janus-events", daemon=True)
        self.poller.start()
        self.join_deadline = time.monotonic() + FEED_WAIT_S
        self._join()

    def _join(self):
        self.janus.message(self.session, self.handle, {"request": "join", "ptype": "subscriber",
                                                       "room": self.args.room,
                                                       "streams": [{"feed": self.args.feed}]})

    def _retry_join(self):
        self.on_main(self._join)
        return GLib.SOURCE_REMOVE

    def _poll(self):
        last_keepalive = time.monotonic()
        while not self.stop_polling.is_set():
            try:
                url = "%s/%d?maxev=10&rid=%d" % (self.janus.http_url, self.session, now_ms())
                with urllib.request.urlopen(url, timeout=LONG_POLL_S + REQUEST_TIMEOUT_S) as reply:
                    events = json.loads(reply.read())
                for event in events if isinstance(events, list) else [events]:
                    self.on_main(self._on_janus_event, event)
                if time.monotonic() - last_keepalive > KEEPALIVE_PERIOD_S:
                    self.janus.keepalive(self.session)
                    last_keepalive = time.monotonic()
            except (OSError, ValueError, JanusError, urllib.error.URLError) as error:
                if _timed_out(error):
                    # A long poll that outlives our wait only means no events came; a loaded
                    # machine makes that common. Ask again, keeping the session alive.
                    if time.monotonic() - last_keepalive > KEEPALIVE_PERIOD_S:
                        self._keepalive_or_fail()
                        last_keepalive = time.monotonic()
                    continue
                if not self.stop_polling.is_set():
                    self.on_main(self.fail, "janus event poll: %s" % error)
                return

    def _keepalive_or_fail(self):
        try:
            self.janus.keepalive(self.session)
        except (OSError, ValueError, JanusError, urllib.error.URLError) as error:
            if not self.stop_polling.is_set():
                self.on_main(self.fail, "janus keepalive: %s" % error)

    def _on_janus_event(self, event):
        if event.get("janus") == "keepalive":
            return
        data = (event.get("plugindata") or {}).get("data") or {}
        if "error" in data:
            if (data.get("error_code") == NO_SUCH_FEED and not self.offered
                    and time.monotonic() < self.join_deadline):
                GLib.timeout_add(int(FEED_RETRY_S * 1000), self._retry_join)
                return
            raise RuntimeError("janus refused: %s %s" % (data.get("error_code"), data.get("error")))
        if event.get("janus") == "hangup":
            self.update(janus_hangup=event.get("reason"))
        if data.get("videoroom") == "event" and "unpublished" in data:
            self.update(feed_gone=True)
        if data.get("videoroom") == "event" and data.get("started") == "ok" and self.args.substream is not None:
            self._pick_substream()
        jsep = event.get("jsep")
        if jsep and jsep.get("type") == "offer":
            self.offered = True
            self.video_mids = [line[len("a=mid:"):] for section in jsep["sdp"].split("m=")[1:]
                               if section.startswith("video") for line in section.replace("\r", "").split("\n")
                               if line.startswith("a=mid:")]
            offer = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.OFFER, sdp_message(jsep["sdp"]))
            self.webrtc.emit("set-remote-description", offer, self.promise(self._create_answer))

    def _pick_substream(self):
        """The simulcast layer of the feed's video (0 the smallest), as a videoroom "configure"."""
        streams = [{"mid": mid, "substream": self.args.substream} for mid in self.video_mids]
        if streams:
            self.janus.message(self.session, self.handle, {"request": "configure", "streams": streams})
            self.update(substream=self.args.substream)

    def _create_answer(self, _reply):
        self.webrtc.emit("create-answer", None, self.promise(self._on_answer))

    def _on_answer(self, reply):
        answer = reply.get_value("answer")
        self.webrtc.emit("set-local-description", answer, Gst.Promise.new())
        self.janus.message(self.session, self.handle, {"request": "start"},
                           {"type": "answer", "sdp": sdp_text(answer)})

    def _on_ice_candidate(self, _webrtc, mline, candidate):
        self.on_main(self._trickle, {"sdpMLineIndex": mline, "candidate": candidate})

    def _on_gathering_state(self, webrtc, _spec):
        if webrtc.get_property("ice-gathering-state") == GstWebRTC.WebRTCICEGatheringState.COMPLETE:
            self.on_main(self._trickle, {"completed": True})

    def _trickle(self, candidate):
        self.janus.trickle(self.session, self.handle, candidate)

    def finish(self):
        self.stop_polling.set()
        if self.session is not None:
            try:
                self.janus.destroy(self.session)
            except (JanusError, OSError):
                pass
        super().finish()


class Signalling:
    """The service's JSON-RPC link, run on an asyncio loop of its own thread; calls block the caller."""

    def __init__(self, url, user_id):
        self.url = url
        self.user_id = user_id
        self.sequence = itertools.count(1)
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, name="signalling", daemon=True)
        self.thread.start()
        self.session = None
        self.ws = None
        self.pending = {}
        self.reader = None

    def connected(self):
        return self.ws is not None and not self.ws.closed

    def _run(self, coroutine, timeout=SIGNALLING_TIMEOUT_S):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def connect(self):
        self._run(self._connect())

    async def _connect(self):
        import aiohttp
        self.session = aiohttp.ClientSession()
        self.ws = await self.session.ws_connect(self.url, autoping=True)
        self.reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for message in self.ws:
            if message.type.name != "TEXT":
                continue
            reply = json.loads(message.data)
            waiter = self.pending.pop(reply.get("id"), None)
            if waiter is not None and not waiter.done():
                waiter.set_result(reply)

    def request(self, method, params):
        reply = self._run(self._request(method, params))
        if "error" in reply:
            raise RuntimeError("%s refused: %s" % (method, reply["error"]))
        return reply["result"]

    async def _request(self, method, params):
        request_id = "%s_%d_%d" % (self.user_id, now_ms(), next(self.sequence))
        waiter = self.loop.create_future()
        self.pending[request_id] = waiter
        text = json.dumps({"id": request_id, "jsonrpc": "2.0", "method": method, "params": params},
                          ensure_ascii=False, separators=(",", ":"), sort_keys=True)
        await self.ws.send_str(text)
        return await waiter

    def close(self):
        async def closing():
            if self.ws is not None:
                await self.ws.close()
            if self.session is not None:
                await self.session.close()
        try:
            self._run(closing(), timeout=5)
        except (OSError, RuntimeError, asyncio.TimeoutError):
            pass
        self.loop.call_soon_threadsafe(self.loop.stop)


def keep_candidates(sdp, transport):
    """The answer with only the candidates of that transport, so ICE pairs use it (webrtcbin 1.22's own
    switches sit on an ICE object that Python cannot hold safely)."""
    if transport == "both":
        return sdp
    unwanted = " tcp " if transport == "udp" else " udp "
    lines = sdp.replace("\r\n", "\n").split("\n")
    kept = [line for line in lines if not (line.startswith("a=candidate:") and unwanted in line.lower())]
    return "\r\n".join(kept)


def video_answer(sdp):
    """What an answer did with the offer's video: the codec it took ("H264", "VP8"), "refused" (port 0 or
    inactive) or "missing"."""
    for section in sdp.replace("\r\n", "\n").split("\nm=")[1:]:
        if not section.startswith("video"):
            continue
        lines = section.split("\n")
        if lines[0].split()[1] == "0" or "a=inactive" in lines:
            return "refused"
        for line in lines:
            if line.startswith("a=rtpmap:"):
                return line.split()[1].split("/")[0].upper()
        return "refused"
    return "missing"


def login_params(args):
    return {"userId": args.user_id, "type": 0, "roomId": args.room_id, "appId": "gst-participant",
            "permission": {"publish": {"audio": True, "video": False}, "subscribe": {"audio": True, "video": False},
                           "control": False},
            "userAgent": {"sdk": {"type": "gstreamer", "version": Gst.version_string()},
                          "device": {"osName": "linux", "osVersion": os.uname().release, "netType": "ethernet"},
                          "capabilities": {"isp": "", "location": "", "trikleIce": False, "secure": True,
                                           "secureType": "dtls"}},
            "userData": {}, "protocol": "1.0"}


class Publisher(Participant):
    """A WAV file, looped and paced in real time, as Opus, and/or the SMPTE test picture as H.264 or VP8,
    through webrtcbin; signalling through the service."""

    mode = "publish"

    def __init__(self, args):
        super().__init__(args)
        self.pcm = b""
        self.channels = 1
        self.signalling = Signalling(args.service, args.user_id)
        self.stop_feeding = threading.Event()
        self.feeder = None
        self.published = False
        self.update(stream_id=args.stream_id, source_frames=0, source_started_unix_ms=None, frames_pushed=0,
                    video=args.video, video_rtp_packets=0, video_frames_sent=0, video_key_frames_sent=0,
                    video_started_unix_ms=None, video_answer=None)
        if args.wav:
            self._add_audio(args)
        if args.video and args.simulcast:
            out, payloaders = simulcast_sender(self.pipeline)
            link_all([out, self.webrtc])
            for payloader in payloaders:
                payloader.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, self._count_video_rtp)
        elif args.video:
            ssrc = random.randint(1, 0xFFFFFFFF)
            elements = video_sender(args.video, ssrc)
            for element in elements:
                self.pipeline.add(element)
            link_all(elements + [self.webrtc])
            # Pictures out of the encoder, key frames among them, as they are sent.
            elements[-3 if args.video == "h264" else -2].get_static_pad("sink").add_probe(
                Gst.PadProbeType.BUFFER, self._count_picture)
            elements[-1].get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, self._count_video_rtp)

    def _count_picture(self, _pad, info):
        buffer = info.get_buffer()
        with self.lock:
            if self.status["video_started_unix_ms"] is None:
                self.status["video_started_unix_ms"] = now_ms()
            self.status["video_frames_sent"] += 1
            if not buffer.has_flags(Gst.BufferFlags.DELTA_UNIT):
                self.status["video_key_frames_sent"] += 1
        return Gst.PadProbeReturn.OK

    def _add_audio(self, args):
        with wave.open(args.wav, "rb") as source:
            if source.getsampwidth() != SAMPLE_BYTES or source.getframerate() != SAMPLE_RATE:
                raise RuntimeError("the source must be 16-bit PCM at %d Hz" % SAMPLE_RATE)
            self.channels = source.getnchannels()
            self.pcm = source.readframes(source.getnframes())
        self.frame_bytes = SAMPLE_RATE * FRAME_MS // 1000 * SAMPLE_BYTES * self.channels
        self.update(source_frames=len(self.pcm) // (SAMPLE_BYTES * self.channels))
        caps = "audio/x-raw,format=S16LE,layout=interleaved,rate=%d,channels=%d" % (SAMPLE_RATE, self.channels)
        self.source = make("appsrc", is_live=True, format=Gst.Format.TIME, do_timestamp=True,
                           caps=Gst.Caps.from_string(caps))
        # Janus knows a publisher's stream by the SSRC its offer announces; webrtcbin announces the caps' one.
        ssrc = random.randint(1, 0xFFFFFFFF)
        payloader = make("rtpopuspay", pt=OPUS_PT, ssrc=ssrc)
        elements = [self.source, make("audioconvert"), make("audioresample"),
                    # Timestamps by sample count: the push times jitter, and a receiver that plays by RTP
                    # timestamp would stretch the speech to follow them.
                    make("opusenc", bitrate=OPUS_BITRATE, frame_size=FRAME_MS, perfect_timestamp=True), payloader,
                    make("capsfilter", caps=Gst.Caps.from_string(
                        "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=%d,"
                        "encoding-params=(string)2,ssrc=(uint)%d" % (OPUS_PT, ssrc)))]
        for element in elements:
            self.pipeline.add(element)
        link_all(elements + [self.webrtc])
        payloader.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, self._count_rtp)

    def start(self):
        self.signalling.connect()
        self.signalling.request("login", login_params(self.args))
        self.update(state="negotiating")
        self.pipeline.set_state(Gst.State.PLAYING)
        for index in range(2):
            transceiver = self.webrtc.emit("get-transceiver", index)
            if transceiver is not None:
                transceiver.set_property("direction", GstWebRTC.WebRTCRTPTransceiverDirection.SENDONLY)
        # One offer, made here rather than on "on-negotiation-needed", which may fire before anyone listens.
        self.webrtc.emit("create-offer", None, self.promise(self._on_offer))

    def _on_offer(self, reply):
        offer = reply.get_value("offer")
        self.webrtc.emit("set-local-description", offer, Gst.Promise.new())
        # Blocking here is fine: nothing else is due on the main loop until the answer is in.
        media = {}
        if self.args.wav:
            media["audio"] = {"source": "mic", "muted": False, "floor": False}
        if self.args.video:
            media["video"] = {"source": "camera", "muted": False, "floor": False}
        result = self.signalling.request("publish", {"type": "forward", "streamId": self.args.stream_id,
                                                     "media": media, "sdp": sdp_text(offer)})
        self.published = True
        text = keep_candidates(result["sdp"], self.args.transport)
        if self.args.video:
            self.update(video_answer=video_answer(text))
        answer = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.ANSWER, sdp_message(text))
        self.webrtc.emit("set-remote-description", answer, Gst.Promise.new())
        self.update(answered_unix_ms=now_ms())
        if self.pcm:
            self.feeder = threading.Thread(target=self._feed, name="feeder", daemon=True)
            self.feeder.start()

    def _feed(self):
        """Pushes 20 ms frames on time; frame k of the source goes out at start + k x 20 ms."""
        started = time.monotonic()
        self.update(source_started_unix_ms=now_ms())
        for index in itertools.count():
            if self.stop_feeding.is_set():
                return
            at = (index * self.frame_bytes) % len(self.pcm)
            chunk = self.pcm[at:at + self.frame_bytes]
            if len(chunk) < self.frame_bytes:
                chunk += self.pcm[:self.frame_bytes - len(chunk)]
            if self.source.emit("push-buffer", Gst.Buffer.new_wrapped(chunk)) != Gst.FlowReturn.OK:
                return
            self.count("frames_pushed")
            delay = started + (index + 1) * FRAME_MS / 1000.0 - time.monotonic()
            if delay > 0:
                self.stop_feeding.wait(delay)

    def finish(self):
        self.stop_feeding.set()
        if not self.signalling.connected():
            self.signalling.close()
            return
        try:
            if self.published:
                self.signalling.request("unpublish", {"id": self.args.stream_id})
            self.signalling.request("logout", None)
        except (RuntimeError, OSError, asyncio.TimeoutError, TimeoutError):
            pass
        self.signalling.close()


class OfferingSubscriber(Receiver):
    """Subscribes through the service as our SDK does: webrtcbin makes a recvonly offer, sends it with
    "subscribe" and applies the service's answer. SIGUSR1 sends "unsubscribe" and keeps the login; at the end
    it sends "logout" only."""

    mode = "offer-subscribe"

    def __init__(self, args):
        super().__init__(args)
        self.signalling = Signalling(args.service, args.user_id)
        self.subscribed = False
        self.update(subscription_id=args.subscription_id, stream_id=args.stream_id, answered_unix_ms=None,
                    unsubscribed=False)

    def start(self):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGUSR1, self._on_unsubscribe_signal)
        self.signalling.connect()
        self.signalling.request("login", login_params(self.args))
        self.update(state="negotiating")
        self.pipeline.set_state(Gst.State.PLAYING)
        if self.wants_audio():
            caps = Gst.Caps.from_string("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                                        "payload=%d,encoding-params=(string)2" % OPUS_PT)
            self.webrtc.emit("add-transceiver", GstWebRTC.WebRTCRTPTransceiverDirection.RECVONLY, caps)
        if self.args.video_out:
            caps = Gst.Caps.from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=%d,payload=%d,"
                                        "packetization-mode=(string)1,profile-level-id=(string)42e01f"
                                        % (VIDEO_CLOCK_RATE, VIDEO_PT))
            self.webrtc.emit("add-transceiver", GstWebRTC.WebRTCRTPTransceiverDirection.RECVONLY, caps)
        self.webrtc.emit("create-offer", None, self.promise(self._on_offer))

    def _on_offer(self, reply):
        offer = reply.get_value("offer")
        self.webrtc.emit("set-local-description", offer, Gst.Promise.new())
        result = self.signalling.request("subscribe", {
            "userId": self.args.publisher_id, "subscriptionId": self.args.subscription_id,
            "media": {"audio": {"has": True, "streamId": self.args.stream_id} if self.wants_audio() else
                      {"has": False},
                      "video": {"has": True, "streamId": self.args.stream_id} if self.args.video_out else
                      {"has": False}},
            "sdp": sdp_text(offer)})
        self.subscribed = True
        answer = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.ANSWER, sdp_message(result["sdp"]))
        self.webrtc.emit("set-remote-description", answer, Gst.Promise.new())
        self.update(answered_unix_ms=now_ms())
        if self.args.rid is not None:
            self.signalling.request("subscribeControl", {"subscriptionId": self.args.subscription_id,
                                                         "type": "simulcast", "rid": self.args.rid})
            self.update(rid=self.args.rid)

    def wants_audio(self):
        """Audio is asked for unless only video is to be written (webrtcbin cannot bundle on a section the
        answer refuses, so a video-only feed is asked for as video alone)."""
        return bool(self.args.wav) or not self.args.video_out

    def _on_unsubscribe_signal(self):
        self.on_main(self._unsubscribe)
        return GLib.SOURCE_CONTINUE

    def _unsubscribe(self):
        if self.subscribed:
            self.subscribed = False
            self.signalling.request("unsubscribe", {"id": self.args.subscription_id})
            self.update(unsubscribed=True)

    def finish(self):
        super().finish()
        if not self.signalling.connected():
            self.signalling.close()
            return
        try:
            # The logout alone: the service ends what the session subscribed.
            self.signalling.request("logout", None)
        except (RuntimeError, OSError, asyncio.TimeoutError, TimeoutError):
            pass
        self.signalling.close()


def parse_args(argv):
    parser = argparse.ArgumentParser(description="A GStreamer webrtcbin participant of a Janus videoroom.")
    modes = parser.add_subparsers(dest="mode", required=True)
    sub = modes.add_parser("subscribe", help="receive one feed from Janus and decode it")
    sub.add_argument("--janus", required=True, help="Janus's HTTP API, e.g. http://10.213.7.2:8088/janus")
    sub.add_argument("--room", type=int, required=True, help="the Janus room number")
    sub.add_argument("--feed", type=int, required=True, help="the publisher's feed id in that room")
    offering = modes.add_parser("offer-subscribe", help="subscribe through the signalling service with an offer")
    offering.add_argument("--service", required=True, help="the service's signalling URL")
    offering.add_argument("--room-id", required=True)
    offering.add_argument("--user-id", required=True)
    offering.add_argument("--publisher-id", required=True, help="the user whose stream is subscribed")
    offering.add_argument("--stream-id", required=True)
    offering.add_argument("--subscription-id", required=True)
    offering.add_argument("--rid", choices=("h", "m", "l", ""), help="send subscribeControl with this layer once "
                                                                     "answered")
    sub.add_argument("--substream", type=int, choices=(0, 1, 2),
                     help="the simulcast layer of the feed's video to take (0 the smallest), once started")
    for mode in (sub, offering):
        mode.add_argument("--wav", help="where the decoded audio goes (16-bit PCM, 48 kHz); without it, audio "
                                        "is counted only")
        mode.add_argument("--video-out", help="where decoded video goes: raw I420 frames, with an index file "
                                              "<file>.index of one line per frame")
        mode.add_argument("--channels", type=int, choices=(1, 2), default=1, help="channels of the WAV file")
        mode.add_argument("--latency", type=int, default=200, help="jitter buffer latency in ms")
        mode.add_argument("--timing", help="a text file of one line per decoded buffer: its arrival (unix ms) and "
                                           "the samples written so far")
    pub = modes.add_parser("publish", help="publish a WAV file through the signalling service")
    pub.add_argument("--service", required=True, help="the service's signalling URL, ws://127.0.0.1:<port>/crovik")
    pub.add_argument("--room-id", required=True)
    pub.add_argument("--user-id", required=True)
    pub.add_argument("--stream-id", required=True)
    pub.add_argument("--wav", help="the audio source: 16-bit PCM at 48 kHz, mono or stereo; looped")
    pub.add_argument("--video", choices=tuple(VIDEO_ENCODINGS), help="also send the SMPTE test picture "
                                                                     "(640x360, 15 fps) in this codec")
    pub.add_argument("--simulcast", action="store_true", help="with --video h264: three layers h, m, l "
                                                              "(640x360, 480x270, 320x180) told apart by rid")
    pub.add_argument("--transport", choices=("udp", "tcp", "both"), default="both",
                     help="the answer's candidates webrtcbin may use (default both)")
    for mode in (sub, offering, pub):
        mode.add_argument("--status", required=True, help="JSON status file, rewritten once a second")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    if args.mode == "publish" and not args.wav and not args.video:
        print("gst_participant: publish needs --wav, --video or both", file=sys.stderr)
        return EXIT_FAILED
    if args.mode == "publish" and args.simulcast and args.video != "h264":
        print("gst_participant: --simulcast needs --video h264", file=sys.stderr)
        return EXIT_FAILED
    Gst.init(None)
    missing = missing_elements(video=bool(getattr(args, "video", None) or getattr(args, "video_out", None)))
    if missing:
        print("gst_participant: missing GStreamer elements: %s" % " ".join(missing), file=sys.stderr)
        return EXIT_MISSING
    try:
        modes = {"subscribe": Subscriber, "offer-subscribe": OfferingSubscriber, "publish": Publisher}
        participant = modes[args.mode](args)
    except (RuntimeError, OSError, EOFError, wave.Error) as error:
        print("gst_participant: %s" % error, file=sys.stderr)
        return EXIT_FAILED
    return participant.run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
