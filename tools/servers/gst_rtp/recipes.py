"""Named pipelines: each binds its UDP sockets on 127.0.0.1 port 0 itself and hands them to udpsrc/udpsink."""

import hashlib
import os
import socket
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, Gst, GstVideo  # noqa: E402

LOOPBACK = "127.0.0.1"
RECEIVE_BUFFER_BYTES = 8 * 1024 * 1024
H264_RTP_CAPS = "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=100"
BUS_POLL_NS = 100 * Gst.MSECOND
SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)  # Linux; Python does not name it


class RecipeError(Exception):
    """A request the recipe cannot run (bad parameters, missing elements)."""


def _udp_socket(receive_buffer=False):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if receive_buffer:
        # The tests send faster than real time; a large buffer keeps bursts whole.
        try:
            sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RECEIVE_BUFFER_BYTES)
        except OSError:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER_BYTES)
    sock.bind((LOOPBACK, 0))
    port = sock.getsockname()[1]
    # GStreamer owns the descriptor from here on.
    return Gio.Socket.new_from_fd(sock.detach()), port


def _make(factory, **properties):
    element = Gst.ElementFactory.make(factory, None)
    if element is None:
        raise RecipeError("GStreamer element %s is missing" % factory)
    for name, value in properties.items():
        if isinstance(value, str) and name != "location":
            Gst.util_set_object_arg(element, name.replace("_", "-"), value)
        else:
            element.set_property(name.replace("_", "-"), value)
    return element


def _link_all(pipeline, elements):
    for element in elements:
        pipeline.add(element)
    for upstream, downstream in zip(elements, elements[1:]):
        if not upstream.link(downstream):
            raise RecipeError("cannot link %s to %s" % (upstream.get_name(), downstream.get_name()))


def _counting_probe(pad, counter, lists=False):
    """Counts the buffers passing pad; with lists, also every buffer of the buffer lists that payloaders push."""
    def probe(_pad, info):
        buffers = info.get_buffer_list().length() if info.type & Gst.PadProbeType.BUFFER_LIST else 1
        with counter["lock"]:
            counter["value"] += buffers
        return Gst.PadProbeReturn.OK

    mask = Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST if lists else Gst.PadProbeType.BUFFER
    pad.add_probe(mask, probe)


def _frame_md5(sample):
    """MD5 of a decoded I420 frame's planes without row padding, as ffmpeg's framemd5 has it."""
    buffer = sample.get_buffer()
    info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
    meta = GstVideo.buffer_get_video_meta(buffer)
    strides = list(meta.stride) if meta else list(info.stride)
    offsets = list(meta.offset) if meta else list(info.offset)
    width, height = info.width, info.height
    planes = [(width, height), ((width + 1) // 2, (height + 1) // 2), ((width + 1) // 2, (height + 1) // 2)]
    ok, mapped = buffer.map(Gst.MapFlags.READ)
    if not ok:
        raise RecipeError("cannot map a decoded frame")
    try:
        data = mapped.data
        digest = hashlib.md5()
        for index, (plane_width, plane_height) in enumerate(planes):
            for row in range(plane_height):
                start = offsets[index] + row * strides[index]
                digest.update(data[start:start + plane_width])
        return digest.hexdigest()
    finally:
        buffer.unmap(mapped)


class Pipeline:
    """One running recipe: its pipeline, a thread watching its bus, and what it recorded."""

    def __init__(self, recipe):
        self.recipe = recipe
        self.pipeline = Gst.Pipeline.new(recipe)
        self.ports = {}
        self.frames = []  # per decoded frame, its MD5 (or, where a recipe writes frames, its record)
        self.units = None  # per access unit a depayloader gave, in the recipes that record them
        self.packets = {"value": 0, "lock": threading.Lock()}
        self.state = "starting"
        self.error = None
        self.lock = threading.Lock()
        self.ended = threading.Event()
        self.watcher = None
        self.rtpbin = None  # set by the recipes with RTCP
        self.rtcp_socket = None
        self.rtx = None  # rtprtxsend or rtprtxreceive, in the recipes with retransmission
        self.rtx_bin = None

    def start(self):
        if self.pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
            self.pipeline.set_state(Gst.State.NULL)
            raise RecipeError("%s does not start: %s" % (self.recipe, self._pop_error() or "state change failed"))
        self.state = "playing"
        self.watcher = threading.Thread(target=self._watch_bus, name="bus-" + self.recipe, daemon=True)
        self.watcher.start()

    def _pop_error(self):
        message = self.pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
        if message is None:
            return None
        error, debug = message.parse_error()
        return "%s (%s)" % (error.message, debug)

    def _watch_bus(self):
        bus = self.pipeline.get_bus()
        while not self.ended.is_set():
            message = bus.timed_pop_filtered(BUS_POLL_NS, Gst.MessageType.ERROR | Gst.MessageType.EOS)
            if message is None:
                continue
            with self.lock:
                if message.type == Gst.MessageType.EOS:
                    self.state = "eos"
                else:
                    error, debug = message.parse_error()
                    self.state = "error"
                    self.error = "%s (%s)" % (error.message, debug)
            self.ended.set()

    def packet_count(self):
        with self.packets["lock"]:
            return self.packets["value"]

    def status(self):
        with self.lock:
            status = {"recipe": self.recipe, "state": self.state, "error": self.error, "ports": self.ports,
                      "packets": self.packet_count(), "frames": list(self.frames)}
            if self.units is not None:
                status["units"] = list(self.units)
            return status

    def finish(self, packets, timeout_s):
        """Once the source has taken `packets` buffers (or the time is up), ends the stream and waits for its end."""
        deadline = time.monotonic() + timeout_s
        while self.packet_count() < packets and time.monotonic() < deadline and not self.ended.is_set():
            time.sleep(0.01)
        if not self.ended.is_set():
            self.pipeline.send_event(Gst.Event.new_eos())
        self.ended.wait(max(0.0, deadline - time.monotonic()))
        return self.status()

    def end_with_media(self, sink):
        """Counts the stream as ended once the media has left through sink. GStreamer 1.22's rtpsession now
        and then never ends its RTCP stream after the BYE, and the pipeline's end-of-stream waits for that."""

        def probe(_pad, info):
            if info.get_event().type == Gst.EventType.EOS:
                with self.lock:
                    if self.state == "playing":
                        self.state = "eos"
                self.ended.set()
            return Gst.PadProbeReturn.OK

        sink.get_static_pad("sink").add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, probe)

    def wait_end(self, timeout_s):
        self.ended.wait(timeout_s)
        return self.status()

    def rtcp_stats(self):
        """Each rtpbin session's statistics and those of every source it knows."""
        if self.rtpbin is None:
            raise RecipeError("%s has no RTP session" % self.recipe)
        sessions = []
        for session_id in range(RTCP_SESSIONS):
            session = self.rtpbin.emit("get-session", session_id)
            if session is None:
                continue
            stats = session.get_property("stats")
            entry = {"session": session_id}
            sources = []
            for name, value in _structure_fields(stats):
                if name == "source-stats":
                    sources = [_source_stats(source) for source in value]
                else:
                    entry[name] = value
            entry["sources"] = sources
            sessions.append(entry)
        result = {"recipe": self.recipe, "sessions": sessions}
        if self.rtx is not None:
            result["rtx"] = {spec.name: self.rtx.get_property(spec.name)
                             for spec in self.rtx.list_properties() if spec.name.startswith("num-rtx-")}
        return result

    def stop(self):
        self.ended.set()
        self.pipeline.set_state(Gst.State.NULL)
        if self.watcher is not None:
            self.watcher.join(timeout=2.0)


def _json_value(value):
    if isinstance(value, (bool, int, float, str)) or value is None:
        return value
    if isinstance(value, (list, tuple)):
        return [_json_value(item) for item in value]
    return str(value)


def _structure_fields(structure):
    for index in range(structure.n_fields()):
        name = structure.nth_field_name(index)
        value = structure.get_value(name)
        yield name, value if name == "source-stats" else _json_value(value)


def _source_stats(structure):
    """A source's fields as GStreamer names them, and the report block's round trip in milliseconds."""
    source = dict(_structure_fields(structure))
    if "rb-round-trip" in source:
        # Compact NTP: 1/65536 s.
        source["rb-round-trip-ms"] = source["rb-round-trip"] * 1000.0 / 65536
    return source


def h264_receive(_params):
    """udpsrc ! rtpjitterbuffer ! rtph264depay ! avdec_h264 into per-frame MD5s."""
    run = Pipeline("h264_receive")
    gsocket, port = _udp_socket(receive_buffer=True)
    source = _make("udpsrc", caps=Gst.Caps.from_string(H264_RTP_CAPS))
    source.set_property("socket", gsocket)
    sink = _make("appsink", emit_signals=True, sync=False)
    elements = [source, _make("rtpjitterbuffer"), _make("rtph264depay"), _make("avdec_h264"),
                _make("videoconvert"), _make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,format=I420")),
                sink]
    _link_all(run.pipeline, elements)
    _counting_probe(source.get_static_pad("src"), run.packets)

    def on_sample(appsink):
        sample = appsink.emit("pull-sample")
        if sample is not None:
            digest = _frame_md5(sample)
            with run.lock:
                run.frames.append(digest)
        return Gst.FlowReturn.OK

    sink.connect("new-sample", on_sample)
    run.ports = {"rtp": port}
    return run


AGGREGATE_MODES = ("none", "zero-latency", "max-stap")


def h264_send(params):
    """filesrc ! h264parse ! rtph264pay mtu=1200 ! udpsink towards host:port, paced per packet."""
    location = params.get("file")
    host = params.get("host", LOOPBACK)
    port = params.get("port")
    mode = params.get("aggregate_mode", "none")
    mtu = params.get("mtu", 1200)
    pace_us = params.get("pace_us", 200)
    if not isinstance(location, str) or not isinstance(port, int) or mode not in AGGREGATE_MODES:
        raise RecipeError("want {\"file\": path, \"port\": n, \"aggregate_mode\": one of %s}" % (AGGREGATE_MODES,))
    if host != LOOPBACK:
        raise RecipeError("only %s is a destination" % LOOPBACK)
    run = Pipeline("h264_send")
    gsocket, local_port = _udp_socket()
    parser = _make("h264parse")
    payloader = _make("rtph264pay", mtu=mtu, pt=100, aggregate_mode=mode)
    sink = _make("udpsink", host=host, port=port, sync=False)
    sink.set_property("socket", gsocket)
    elements = [_make("filesrc", location=location), parser, payloader,
                _make("identity", sleep_time=pace_us), sink]
    _link_all(run.pipeline, elements)

    # A stream without reordering (no B frames): the decode time is the presentation time,
    # which the payloader turns into RTP timestamps.
    def presentation_from_decode(_pad, info):
        buffer = info.get_buffer()
        if buffer.pts == Gst.CLOCK_TIME_NONE and buffer.dts != Gst.CLOCK_TIME_NONE:
            buffer.pts = buffer.dts
        return Gst.PadProbeReturn.OK

    parser.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, presentation_from_decode)
    _counting_probe(sink.get_static_pad("sink"), run.packets)
    run.ports = {"rtp": local_port}
    return run


TESTSRC_FRAMES = 600


def h264_testsrc(params):
    """videotestsrc ! I420 640x360 at 30/s ! x264enc tune=zerolatency key-int-max=60 sliced-threads=false, teed
    into rtph264pay config-interval=-1 mtu=1200 pt=<pt, 100> ! udpsink sync=false towards port, and into
    h264parse ! byte-stream ! filesink at file.

    One encoder feeds both: two x264 runs with the same settings do not always give the same bits
    (its threaded rate control), and the file must be the stream that was sent. One slice per picture:
    with sliced threads (what zerolatency picks) x264 cuts a picture into one slice per thread, and the
    payloader then sends SPS and PPS before every IDR slice, inside the picture, where a raw H.264
    reader such as ffmpeg's takes them for the start of the next one. I420, as a camera gives: left to
    negotiate, videotestsrc offers 4:4:4 first and x264 encodes High 4:4:4, which OpenH264 cannot read."""
    return _x264_tee("h264_testsrc", params, TESTSRC_FRAMES, 100, framerate=30, key_int_max=60)


CAMERA_TESTSRC_FRAMES = 300


def h264_camera_testsrc(params):
    """videotestsrc ! I420 640x360 at 15/s ! x264enc tune=zerolatency key-int-max=300 sliced-threads=false
    option-string=scenecut=0 ! video/x-h264,profile=constrained-baseline, teed as h264_testsrc into
    rtph264pay config-interval=-1 mtu=1200 pt=<pt, 98> towards port and into the Annex B file: a camera's
    stream as the engine's receive channel gets it. One key frame in 300 pictures: x264's scene-cut test
    would put an IDR picture about every 100 of videotestsrc's."""
    return _x264_tee("h264_camera_testsrc", params, CAMERA_TESTSRC_FRAMES, 98, framerate=15, key_int_max=300,
                     profile="constrained-baseline", options="scenecut=0")


def _x264_tee(recipe, params, default_frames, default_pt, framerate, key_int_max, profile=None, options=None):
    """The x264 test stream, teed into RTP towards port and into the Annex B file it carries."""
    location = params.get("file")
    frames = params.get("frames", default_frames)
    payload_type = params.get("pt", default_pt)
    if not isinstance(location, str) or not isinstance(frames, int) or frames <= 0 \
            or not isinstance(payload_type, int) or not 0 <= payload_type <= 127:
        raise RecipeError("want {\"file\": path, \"port\": n, \"frames\": n, \"pt\": 0..127}")
    host, (port,) = _destination(params, "port")
    run = Pipeline(recipe)
    gsocket, local_port = _udp_socket()
    sink = _make("udpsink", host=host, port=port, sync=False)
    sink.set_property("socket", gsocket)
    tee = _make("tee")
    raw_caps = "video/x-raw,format=I420,width=640,height=360,framerate=%d/1" % framerate
    chain = [_make("videotestsrc", num_buffers=frames), _make("capsfilter", caps=Gst.Caps.from_string(raw_caps)),
             _make("x264enc", tune="zerolatency", key_int_max=key_int_max, sliced_threads=False)]
    if options is not None:
        chain[-1].set_property("option-string", options)
    if profile is not None:
        chain.append(_make("capsfilter", caps=Gst.Caps.from_string("video/x-h264,profile=%s" % profile)))
    _link_all(run.pipeline, chain + [tee])
    # A queue per branch: each sink prerolls on its own thread.
    rtp_branch = [_make("queue"), _make("rtph264pay", config_interval=-1, mtu=1200, pt=payload_type), sink]
    file_branch = [_make("queue"), _make("h264parse"),
                   _make("capsfilter", caps=Gst.Caps.from_string("video/x-h264,stream-format=byte-stream")),
                   _make("filesink", location=location)]
    for branch in (rtp_branch, file_branch):
        _link_all(run.pipeline, branch)
        if not tee.link(branch[0]):
            raise RecipeError("cannot link the tee to %s" % branch[0].get_name())
    _counting_probe(sink.get_static_pad("sink"), run.packets, lists=True)
    run.ports = {"rtp": local_port}
    return run


RTCP_SESSIONS = 1
# Regular reports at least every half second (the default is 5 s), so tests stay short.
RTCP_MIN_INTERVAL_NS = 500 * Gst.MSECOND
# Feedback the receiver may send: generic NACK and PLI; FIR on request (with it in the caps,
# a key-frame request of the depayloader goes out as FIR instead of PLI).
FEEDBACK_CAPS = "rtcp-fb-nack=1,rtcp-fb-nack-pli=1"
FIR_CAPS = "rtcp-fb-ccm-fir=1"
RTCP_MEDIA = {
    "h264": ("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=100",
             lambda: _make("rtph264depay", request_keyframe=True)),
    "pcmu": ("application/x-rtp,media=audio,encoding-name=PCMU,clock-rate=8000,payload=0",
             lambda: _make("rtppcmudepay")),
}


def _destination(params, *names):
    host = params.get("host", LOOPBACK)
    ports = [params.get(name) for name in names]
    if not all(isinstance(port, int) and 0 < port < 65536 for port in ports):
        raise RecipeError("want %s: port numbers" % ", ".join(names))
    if host != LOOPBACK:
        raise RecipeError("only %s is a destination" % LOOPBACK)
    return host, ports


def _rtpbin(run, **properties):
    rtpbin = _make("rtpbin", rtp_profile="avpf", **properties)
    run.pipeline.add(rtpbin)
    run.rtpbin = rtpbin
    return rtpbin


def _link_rtcp(run, rtpbin, host, port):
    """RTCP in and out of session 0 through one socket, so the far side can answer where it came from."""
    gsocket, local_port = _udp_socket()
    source = _make("udpsrc", caps=Gst.Caps.from_string("application/x-rtcp"), close_socket=False)
    source.set_property("socket", gsocket)
    sink = _make("udpsink", host=host, port=port, sync=False, close_socket=False, **{"async": False})
    sink.set_property("socket", gsocket)
    run.pipeline.add(source)
    run.pipeline.add(sink)
    run.rtcp_socket = gsocket  # kept alive while both elements use it
    if not source.link_pads("src", rtpbin, "recv_rtcp_sink_0") or \
            not rtpbin.link_pads("send_rtcp_src_0", sink, "sink"):
        raise RecipeError("cannot link RTCP to rtpbin")
    rtpbin.emit("get-session", 0).set_property("rtcp-min-interval", RTCP_MIN_INTERVAL_NS)
    return local_port


def _rtcp_send(recipe, chain, params):
    """chain (ending in a payloader) ! rtpbin ! udpsink, with the session's RTCP in and out."""
    host, (rtp_port, rtcp_port) = _destination(params, "rtp_port", "rtcp_port")
    run = Pipeline(recipe)
    rtpbin = _rtpbin(run)
    _link_all(run.pipeline, chain)
    gsocket, local_rtp_port = _udp_socket()
    sink = _make("udpsink", host=host, port=rtp_port, sync=False)
    sink.set_property("socket", gsocket)
    run.pipeline.add(sink)
    if not chain[-1].link_pads("src", rtpbin, "send_rtp_sink_0") or \
            not rtpbin.link_pads("send_rtp_src_0", sink, "sink"):
        raise RecipeError("cannot link RTP to rtpbin")
    local_rtcp_port = _link_rtcp(run, rtpbin, host, rtcp_port)
    _counting_probe(sink.get_static_pad("sink"), run.packets)
    run.ports = {"rtp": local_rtp_port, "rtcp": local_rtcp_port}
    return run


def rtcp_h264_send(params):
    """videotestsrc ! x264enc tune=zerolatency ! rtph264pay ! rtpbin (AVPF) towards rtp_port, RTCP with rtcp_port."""
    chain = [_make("videotestsrc", is_live=True),
             _make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,width=320,height=240,framerate=30/1")),
             _make("x264enc", tune="zerolatency", speed_preset="ultrafast", bitrate=300,
                   key_int_max=60),
             _make("rtph264pay", pt=100, config_interval=-1)]
    return _rtcp_send("rtcp_h264_send", chain, params)


def rtcp_pcmu_send(params):
    """audiotestsrc ! mulawenc ! rtppcmupay ! rtpbin (AVPF) towards rtp_port, RTCP with rtcp_port; 20 ms packets."""
    chain = [_make("audiotestsrc", is_live=True, samplesperbuffer=160),
             _make("capsfilter", caps=Gst.Caps.from_string("audio/x-raw,rate=8000,channels=1")),
             _make("mulawenc"),
             _make("rtppcmupay", pt=0)]
    return _rtcp_send("rtcp_pcmu_send", chain, params)


def rtcp_receive(params):
    """udpsrc ! rtpbin (AVPF, retransmission requests) ! depayloader ! fakesink; its RTCP goes to rtcp_port.

    "fir": true puts ccm fir in the caps; "rtx_next_seqnum": false asks for the holes alone."""
    host, (rtcp_port,) = _destination(params, "rtcp_port")
    media = params.get("media", "h264")
    fir = params.get("fir", False)
    # With it (GStreamer's default) the jitter buffer also asks for a packet that is only late, and of a run
    # of losses that follows such a guess it asks for part only; without it, it asks for exactly the holes.
    guess_next = params.get("rtx_next_seqnum", True)
    if media not in RTCP_MEDIA or not isinstance(fir, bool) or not isinstance(guess_next, bool):
        raise RecipeError("want \"media\": one of %s, \"fir\" and \"rtx_next_seqnum\": true or false"
                          % sorted(RTCP_MEDIA))
    caps, make_depayloader = RTCP_MEDIA[media]
    caps = ",".join([caps, FEEDBACK_CAPS] + ([FIR_CAPS] if fir else []))
    run = Pipeline("rtcp_receive")
    rtpbin = _rtpbin(run, do_retransmission=True)
    gsocket, local_rtp_port = _udp_socket(receive_buffer=True)
    source = _make("udpsrc", caps=Gst.Caps.from_string(caps))
    source.set_property("socket", gsocket)
    depayloader = make_depayloader()
    elements = [depayloader, _make("fakesink", sync=False)]
    _link_all(run.pipeline, elements)
    run.pipeline.add(source)
    if not source.link_pads("src", rtpbin, "recv_rtp_sink_0"):
        raise RecipeError("cannot link RTP to rtpbin")
    local_rtcp_port = _link_rtcp(run, rtpbin, host, rtcp_port)

    def on_pad_added(_rtpbin, pad):
        # One stream: the first source's pad feeds the depayloader.
        sink_pad = depayloader.get_static_pad("sink")
        if pad.get_name().startswith("recv_rtp_src_0_") and not sink_pad.is_linked():
            pad.link(sink_pad)

    rtpbin.connect("pad-added", on_pad_added)
    if not guess_next:
        rtpbin.connect("new-jitterbuffer",
                       lambda _rtpbin, jitterbuffer, _session, _ssrc: jitterbuffer.set_property("rtx-next-seqnum", False))
    _counting_probe(source.get_static_pad("src"), run.packets)
    run.ports = {"rtp": local_rtp_port, "rtcp": local_rtcp_port}
    return run


# Retransmission (RFC 4588, SSRC multiplexing): each media payload type and the one its RTX packets carry.
RTX_MEDIA = {
    "h264": {"caps": "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000",
             "payload_type": 96, "rtx_payload_type": 97, "clock_rate": 90000},
    "pcmu": {"caps": "application/x-rtp,media=audio,encoding-name=PCMU,clock-rate=8000",
             "payload_type": 0, "rtx_payload_type": 98, "clock_rate": 8000},
}
# Long enough that a lost packet is asked for again (and again) before the jitter buffer gives it up.
RTX_LATENCY_MS = 1000
# RTCP bandwidth of the receiving session in bytes/s. By default it is 5 % of the media rate: for 64 kbit/s
# of PCMU that allows one feedback packet every few hundred milliseconds, and a NACK that must wait longer
# than the jitter buffer's deadline is never sent.
RTX_RTCP_BYTES_PER_S = 20000.0
PACKET_TIME_NS = 20 * Gst.MSECOND


def _pt_map(media):
    return Gst.Structure.new_from_string("application/x-rtp-pt-map,%d=(uint)%d"
                                         % (media["payload_type"], media["rtx_payload_type"]))


def _aux_bin(run, factory, session_id, **properties):
    """A bin around one rtprtxsend/rtprtxreceive with the pads rtpbin asks its auxiliary elements for."""
    element = _make(factory, **properties)
    aux = Gst.Bin.new(None)
    aux.add(element)
    aux.add_pad(Gst.GhostPad.new("sink_%u" % session_id, element.get_static_pad("sink")))
    aux.add_pad(Gst.GhostPad.new("src_%u" % session_id, element.get_static_pad("src")))
    run.rtx = element  # rtpbin holds the bin; the reference here keeps it for the statistics
    run.rtx_bin = aux
    return aux


def _rtx_media(params):
    media = params.get("media", "h264")
    if media not in RTX_MEDIA:
        raise RecipeError("want \"media\": one of %s" % sorted(RTX_MEDIA))
    return media, RTX_MEDIA[media]


def rtx_send(params):
    """A file through payloader ! rtpbin (AVPF, rtprtxsend as auxiliary sender) ! udpsink sync=true, real time."""
    name, media = _rtx_media(params)
    location = params.get("file")
    mtu = params.get("mtu", 1200)
    if not isinstance(location, str) or not isinstance(mtu, int):
        raise RecipeError("want {\"file\": path, \"rtp_port\": n, \"rtcp_port\": n}")
    if name == "h264":
        parser = _make("h264parse")

        # No B frames: the decode time is the presentation time the payloader turns into RTP time.
        def presentation_from_decode(_pad, info):
            buffer = info.get_buffer()
            if buffer.pts == Gst.CLOCK_TIME_NONE and buffer.dts != Gst.CLOCK_TIME_NONE:
                buffer.pts = buffer.dts
            return Gst.PadProbeReturn.OK

        parser.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, presentation_from_decode)
        chain = [_make("filesrc", location=location), parser,
                 _make("rtph264pay", pt=media["payload_type"], mtu=mtu)]
    else:
        chain = [_make("filesrc", location=location),
                 _make("rawaudioparse", use_sink_caps=False, format="mulaw", sample_rate=8000, num_channels=1),
                 _make("rtppcmupay", pt=media["payload_type"], min_ptime=PACKET_TIME_NS,
                       max_ptime=PACKET_TIME_NS)]
    host, (rtp_port, rtcp_port) = _destination(params, "rtp_port", "rtcp_port")
    run = Pipeline("rtx_send")
    rtpbin = _rtpbin(run)
    # A history of 10 s: on a loaded machine a repeated request for a lost
    # retransmission can come seconds after the original left.
    rtpbin.connect("request-aux-sender",
                   lambda _bin, session_id: _aux_bin(run, "rtprtxsend", session_id, payload_type_map=_pt_map(media),
                                                     max_size_packets=0, max_size_time=10000))
    # Paced by the buffers' times before rtpbin, so the receiver sees a stream
    # in real time. Pacing in the sink instead would keep the sink's stream
    # lock busy with media waiting for its time; rtprtxsend's thread then lost
    # the race for it, and retransmissions left in bursts up to 3 s late.
    chain.append(_make("clocksync"))
    _link_all(run.pipeline, chain)
    gsocket, local_rtp_port = _udp_socket()
    sink = _make("udpsink", host=host, port=rtp_port, sync=False)
    sink.set_property("socket", gsocket)
    run.pipeline.add(sink)
    if not chain[-1].link_pads("src", rtpbin, "send_rtp_sink_0") or \
            not rtpbin.link_pads("send_rtp_src_0", sink, "sink"):
        raise RecipeError("cannot link RTP to rtpbin")
    local_rtcp_port = _link_rtcp(run, rtpbin, host, rtcp_port)
    _counting_probe(sink.get_static_pad("sink"), run.packets)
    run.end_with_media(sink)
    run.ports = {"rtp": local_rtp_port, "rtcp": local_rtcp_port}
    return run


def rtx_receive(params):
    """udpsrc ! rtpbin (AVPF, retransmission requests, rtprtxreceive) ! depayloader ! decoder into MD5s or a WAV file."""
    name, media = _rtx_media(params)
    host, (rtcp_port,) = _destination(params, "rtcp_port")
    wav = params.get("wav")
    if name == "pcmu" and not isinstance(wav, str):
        raise RecipeError("want \"wav\": the path of the WAV file to write")
    media_caps = Gst.Caps.from_string("%s,payload=%d,%s" % (media["caps"], media["payload_type"], FEEDBACK_CAPS))
    rtx_caps = Gst.Caps.from_string("application/x-rtp,media=%s,encoding-name=RTX,clock-rate=%d,payload=%d,apt=%d"
                                    % ("video" if name == "h264" else "audio", media["clock_rate"],
                                       media["rtx_payload_type"], media["payload_type"]))
    run = Pipeline("rtx_receive")
    rtpbin = _rtpbin(run, do_retransmission=True, latency=RTX_LATENCY_MS)
    rtpbin.connect("request-aux-receiver",
                   lambda _bin, session_id: _aux_bin(run, "rtprtxreceive", session_id, payload_type_map=_pt_map(media)))

    def pt_map(_bin, _session_id, payload_type):
        if payload_type == media["payload_type"]:
            return media_caps
        if payload_type == media["rtx_payload_type"]:
            return rtx_caps
        return None

    rtpbin.connect("request-pt-map", pt_map)
    gsocket, local_rtp_port = _udp_socket(receive_buffer=True)
    source = _make("udpsrc", caps=Gst.Caps.from_string("application/x-rtp"))
    source.set_property("socket", gsocket)
    if name == "h264":
        sink = _make("appsink", emit_signals=True, sync=False)
        elements = [_make("rtph264depay"), _make("avdec_h264"), _make("videoconvert"),
                    _make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,format=I420")), sink]

        def on_sample(appsink):
            sample = appsink.emit("pull-sample")
            if sample is not None:
                digest = _frame_md5(sample)
                with run.lock:
                    run.frames.append(digest)
            return Gst.FlowReturn.OK

        sink.connect("new-sample", on_sample)
    else:
        elements = [_make("rtppcmudepay"), _make("mulawdec"), _make("wavenc"), _make("filesink", location=wav)]
    _link_all(run.pipeline, elements)
    run.pipeline.add(source)
    if not source.link_pads("src", rtpbin, "recv_rtp_sink_0"):
        raise RecipeError("cannot link RTP to rtpbin")
    local_rtcp_port = _link_rtcp(run, rtpbin, host, rtcp_port)
    rtpbin.emit("get-session", 0).set_property("rtcp-fraction", RTX_RTCP_BYTES_PER_S)
    depayloader = elements[0]

    def on_pad_added(_rtpbin, pad):
        # The media stream's pad (retransmissions come out of rtprtxreceive as media packets).
        sink_pad = depayloader.get_static_pad("sink")
        if pad.get_name().startswith("recv_rtp_src_0_") and not sink_pad.is_linked():
            pad.link(sink_pad)

    rtpbin.connect("pad-added", on_pad_added)
    _counting_probe(source.get_static_pad("src"), run.packets)
    run.ports = {"rtp": local_rtp_port, "rtcp": local_rtcp_port}
    return run


RECIPES = {"h264_receive": h264_receive, "h264_send": h264_send, "rtcp_h264_send": rtcp_h264_send,
           "rtcp_pcmu_send": rtcp_pcmu_send, "rtcp_receive": rtcp_receive, "rtx_send": rtx_send,
           "rtx_receive": rtx_receive}
REQUIRED_ELEMENTS = ("udpsrc", "udpsink", "rtpjitterbuffer", "rtph264depay", "rtph264pay", "h264parse",
                     "avdec_h264", "videoconvert", "capsfilter", "appsink", "filesrc", "identity")
RTCP_ELEMENTS = {
    "rtcp_h264_send": ("rtpbin", "videotestsrc", "x264enc", "rtph264pay", "udpsrc", "udpsink", "capsfilter"),
    "rtcp_pcmu_send": ("rtpbin", "audiotestsrc", "mulawenc", "rtppcmupay", "udpsrc", "udpsink", "capsfilter"),
    "rtcp_receive": ("rtpbin", "rtph264depay", "rtppcmudepay", "fakesink", "udpsrc", "udpsink"),
    "rtx_send": ("rtpbin", "rtprtxsend", "filesrc", "h264parse", "rtph264pay", "rawaudioparse", "rtppcmupay",
                 "clocksync", "udpsrc", "udpsink"),
    "rtx_receive": ("rtpbin", "rtprtxreceive", "rtph264depay", "avdec_h264", "videoconvert", "capsfilter", "appsink",
                    "rtppcmudepay", "mulawdec", "wavenc", "filesink", "udpsrc", "udpsink"),
}


def _missing(names):
    return [name for name in names if Gst.ElementFactory.find(name) is None]


def missing_elements():
    """What the plain RTP recipes need and is not installed."""
    return _missing(REQUIRED_ELEMENTS)


def missing_by_recipe():
    """For each recipe beyond the plain RTP ones, what it needs and is not installed."""
    return {recipe: _missing(names) for recipe, names in RTCP_ELEMENTS.items()}


# The x264 test stream with its reference file.
RECIPES["h264_testsrc"] = h264_testsrc
RTCP_ELEMENTS["h264_testsrc"] = ("videotestsrc", "capsfilter", "x264enc", "tee", "queue", "rtph264pay", "udpsink",
                                 "h264parse", "filesink")
# The camera's stream of the receive channel tests.
RECIPES["h264_camera_testsrc"] = h264_camera_testsrc
RTCP_ELEMENTS["h264_camera_testsrc"] = RTCP_ELEMENTS["h264_testsrc"]


def pcmu_receive(params):
    """udpsrc ! rtppcmudepay ! mulawdec ! wavenc ! filesink at wav: PCMU payloads as GStreamer expands them."""
    wav = params.get("wav")
    if not isinstance(wav, str):
        raise RecipeError("want \"wav\": the path of the WAV file to write")
    run = Pipeline("pcmu_receive")
    gsocket, port = _udp_socket(receive_buffer=True)
    source = _make("udpsrc", caps=Gst.Caps.from_string(
        "application/x-rtp,media=audio,encoding-name=PCMU,clock-rate=8000,payload=0"))
    source.set_property("socket", gsocket)
    # No jitter buffer: loopback keeps the order, and every sample reaches the file.
    elements = [source, _make("rtppcmudepay"), _make("mulawdec"), _make("wavenc"), _make("filesink", location=wav)]
    _link_all(run.pipeline, elements)
    _counting_probe(source.get_static_pad("src"), run.packets)
    run.ports = {"rtp": port}
    return run


# G.711 mu-law payloads decoded by GStreamer's own table.
RECIPES["pcmu_receive"] = pcmu_receive
RTCP_ELEMENTS["pcmu_receive"] = ("udpsrc", "rtppcmudepay", "mulawdec", "wavenc", "filesink")


# Opus over RTP (RFC 7587): the 48000 Hz clock whatever the coded band, payload type 111.
OPUS_PAYLOAD_TYPE = 111
OPUS_CHANNELS = (1, 2)


def _opus_rtp_caps(channels):
    # RFC 7587 always signals "opus/48000/2"; sprop-stereo says what the sender codes.
    return ("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=%d,"
            "encoding-params=(string)2,sprop-stereo=(string)%d" % (OPUS_PAYLOAD_TYPE, 1 if channels == 2 else 0))


def _opus_channels(params):
    channels = params.get("channels", 1)
    if channels not in OPUS_CHANNELS:
        raise RecipeError("want \"channels\": 1 or 2")
    return channels


def opus_receive(params):
    """udpsrc ! rtpjitterbuffer ! rtpopusdepay ! opusdec ! 48000 Hz, channels ! wavenc ! filesink at wav."""
    wav = params.get("wav")
    if not isinstance(wav, str):
        raise RecipeError("want {\"wav\": path, \"channels\": 1 or 2}")
    channels = _opus_channels(params)
    run = Pipeline("opus_receive")
    gsocket, port = _udp_socket(receive_buffer=True)
    source = _make("udpsrc", caps=Gst.Caps.from_string(_opus_rtp_caps(channels)))
    source.set_property("socket", gsocket)
    raw_caps = "audio/x-raw,format=S16LE,rate=48000,channels=%d" % channels
    elements = [source, _make("rtpjitterbuffer"), _make("rtpopusdepay"), _make("opusdec"),
                _make("capsfilter", caps=Gst.Caps.from_string(raw_caps)), _make("wavenc"),
                _make("filesink", location=wav)]
    _link_all(run.pipeline, elements)
    _counting_probe(source.get_static_pad("src"), run.packets)
    run.ports = {"rtp": port}
    return run


def opus_send(params):
    """filesrc at wav ! wavparse ! audioresample ! 48000 Hz ! opusenc bitrate=<bitrate, 32000> (20 ms frames)
    ! rtpopuspay pt=111 ! udpsink sync=false towards port, paced per packet."""
    location = params.get("wav")
    bitrate = params.get("bitrate", 32000)
    pace_us = params.get("pace_us", 1000)
    if not isinstance(location, str) or not isinstance(bitrate, int) or not isinstance(pace_us, int):
        raise RecipeError("want {\"wav\": path, \"port\": n, \"bitrate\": bit/s}")
    host, (port,) = _destination(params, "port")
    run = Pipeline("opus_send")
    gsocket, local_port = _udp_socket()
    sink = _make("udpsink", host=host, port=port, sync=False)
    sink.set_property("socket", gsocket)
    elements = [_make("filesrc", location=location), _make("wavparse"), _make("audioresample"),
                _make("capsfilter", caps=Gst.Caps.from_string("audio/x-raw,rate=48000")),
                _make("opusenc", bitrate=bitrate), _make("rtpopuspay", pt=OPUS_PAYLOAD_TYPE),
                _make("identity", sleep_time=pace_us), sink]
    _link_all(run.pipeline, elements)
    _counting_probe(sink.get_static_pad("sink"), run.packets)
    run.ports = {"rtp": local_port}
    return run


def opus_jitter_receive(params):
    """udpsrc ! rtpjitterbuffer latency=<latency, 120> do-lost=true ! rtpopusdepay ! opusdec plc=true
    ! 48000 Hz, channels ! wavenc ! filesink at wav: GStreamer's own jitter buffer and concealment."""
    wav = params.get("wav")
    latency = params.get("latency", 120)
    if not isinstance(wav, str) or not isinstance(latency, int) or latency < 0:
        raise RecipeError("want {\"wav\": path, \"channels\": 1 or 2, \"latency\": ms}")
    channels = _opus_channels(params)
    run = Pipeline("opus_jitter_receive")
    gsocket, port = _udp_socket(receive_buffer=True)
    source = _make("udpsrc", caps=Gst.Caps.from_string(_opus_rtp_caps(channels)))
    source.set_property("socket", gsocket)
    raw_caps = "audio/x-raw,format=S16LE,rate=48000,channels=%d" % channels
    elements = [source, _make("rtpjitterbuffer", latency=latency, do_lost=True), _make("rtpopusdepay"),
                _make("opusdec", plc=True), _make("capsfilter", caps=Gst.Caps.from_string(raw_caps)),
                _make("wavenc"), _make("filesink", location=wav)]
    _link_all(run.pipeline, elements)
    _counting_probe(source.get_static_pad("src"), run.packets)
    run.ports = {"rtp": port}
    return run


RECIPES["opus_receive"] = opus_receive
RECIPES["opus_send"] = opus_send
RECIPES["opus_jitter_receive"] = opus_jitter_receive
RTCP_ELEMENTS["opus_receive"] = ("udpsrc", "rtpjitterbuffer", "rtpopusdepay", "opusdec", "capsfilter", "wavenc",
                                 "filesink")
RTCP_ELEMENTS["opus_jitter_receive"] = ("udpsrc", "rtpjitterbuffer", "rtpopusdepay", "opusdec", "capsfilter",
                                        "wavenc", "filesink")
RTCP_ELEMENTS["opus_send"] = ("filesrc", "wavparse", "audioresample", "capsfilter", "opusenc", "rtpopuspay",
                              "identity", "udpsink")


# H.264 from a sender of ours through rtpbin (AVPF, key-frame requests by PLI) into raw I420 files.
H264_NAL_IDR = 5
START_CODE = b"\x00\x00\x01"


def _nal_types(annex_b):
    """The NAL unit types of an Annex B access unit, in order."""
    types = []
    start = annex_b.find(START_CODE)
    while start != -1 and start + 3 < len(annex_b):
        types.append(annex_b[start + 3] & 0x1F)
        start = annex_b.find(START_CODE, start + 3)
    return types


def _plane_bytes(sample):
    """A decoded I420 frame as its three planes one after another, without row padding."""
    buffer = sample.get_buffer()
    info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
    meta = GstVideo.buffer_get_video_meta(buffer)
    strides = list(meta.stride) if meta else list(info.stride)
    offsets = list(meta.offset) if meta else list(info.offset)
    width, height = info.width, info.height
    planes = [(width, height), ((width + 1) // 2, (height + 1) // 2), ((width + 1) // 2, (height + 1) // 2)]
    ok, mapped = buffer.map(Gst.MapFlags.READ)
    if not ok:
        raise RecipeError("cannot map a decoded frame")
    try:
        data = mapped.data
        rows = []
        for index, (plane_width, plane_height) in enumerate(planes):
            for row in range(plane_height):
                start = offsets[index] + row * strides[index]
                rows.append(data[start:start + plane_width])
        return width, height, b"".join(rows)
    finally:
        buffer.unmap(mapped)


def rtcp_h264_decode(params):
    """udpsrc caps=<H.264, payload pt, rtcp-fb-nack-pli> ! rtpbin (AVPF) ! rtph264depay request-keyframe=true
    ! access units ! avdec_h264 output-corrupt=false ! I420 ! appsink, each decoded frame written to
    <dir>/frame-NNNNN.yuv (planes without row padding); its RTCP (receiver reports, PLI) goes to rtcp_port.

    No retransmission requests: a lost packet is asked for by a key frame, not again. Each access unit the
    depayloader gives is recorded with whether it holds an IDR slice; a decoded frame carries its unit's IDR
    mark through the presentation time they share. Frames the decoder had to conceal are not output."""
    host, (rtcp_port,) = _destination(params, "rtcp_port")
    folder = params.get("dir")
    payload_type = params.get("pt", 100)
    if not isinstance(folder, str) or not os.path.isdir(folder) \
            or not isinstance(payload_type, int) or not 0 <= payload_type <= 127:
        raise RecipeError("want {\"rtcp_port\": n, \"dir\": an existing folder, \"pt\": 0..127}")
    caps = "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=%d,rtcp-fb-nack-pli=1" \
        % payload_type
    run = Pipeline("rtcp_h264_decode")
    run.units = []  # per access unit from the depayloader: {"pts", "idr", "nal_types"}
    rtpbin = _rtpbin(run)
    gsocket, local_rtp_port = _udp_socket(receive_buffer=True)
    source = _make("udpsrc", caps=Gst.Caps.from_string(caps))
    source.set_property("socket", gsocket)
    depayloader = _make("rtph264depay", request_keyframe=True)
    units = _make("capsfilter", caps=Gst.Caps.from_string("video/x-h264,stream-format=byte-stream,alignment=au"))
    sink = _make("appsink", emit_signals=True, sync=False)
    elements = [depayloader, units, _make("avdec_h264", output_corrupt=False), _make("videoconvert"),
                _make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,format=I420")), sink]
    _link_all(run.pipeline, elements)
    run.pipeline.add(source)
    if not source.link_pads("src", rtpbin, "recv_rtp_sink_0"):
        raise RecipeError("cannot link RTP to rtpbin")
    local_rtcp_port = _link_rtcp(run, rtpbin, host, rtcp_port)
    idr_by_pts = {}

    def on_unit(_pad, info):
        buffer = info.get_buffer()
        ok, mapped = buffer.map(Gst.MapFlags.READ)
        if ok:
            try:
                types = _nal_types(bytes(mapped.data))
            finally:
                buffer.unmap(mapped)
            with run.lock:
                idr_by_pts[buffer.pts] = H264_NAL_IDR in types
                run.units.append({"pts": buffer.pts, "idr": H264_NAL_IDR in types, "nal_types": types})
        return Gst.PadProbeReturn.OK

    units.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_unit)

    def on_sample(appsink):
        sample = appsink.emit("pull-sample")
        if sample is None:
            return Gst.FlowReturn.OK
        width, height, planes = _plane_bytes(sample)
        pts = sample.get_buffer().pts
        with run.lock:
            name = "frame-%05d.yuv" % len(run.frames)
            idr = idr_by_pts.get(pts)
        with open(os.path.join(folder, name), "wb") as output:
            output.write(planes)
        with run.lock:
            run.frames.append({"file": name, "width": width, "height": height, "pts": pts, "idr": idr})
        return Gst.FlowReturn.OK

    sink.connect("new-sample", on_sample)

    def on_pad_added(_rtpbin, pad):
        # One stream: the first source's pad feeds the depayloader.
        sink_pad = depayloader.get_static_pad("sink")
        if pad.get_name().startswith("recv_rtp_src_0_") and not sink_pad.is_linked():
            pad.link(sink_pad)

    rtpbin.connect("pad-added", on_pad_added)
    _counting_probe(source.get_static_pad("src"), run.packets)
    run.end_with_media(sink)
    run.ports = {"rtp": local_rtp_port, "rtcp": local_rtcp_port}
    return run


RECIPES["rtcp_h264_decode"] = rtcp_h264_decode
RTCP_ELEMENTS["rtcp_h264_decode"] = ("udpsrc", "udpsink", "rtpbin", "rtph264depay", "capsfilter", "avdec_h264",
                                     "videoconvert", "appsink")
