"""Speech of the meeting socket: the uploaded Speex blocks and their recognition.

A binary message is one 40 ms block: two wideband Speex frames, each a length
byte (1 to 127) and the coded bytes. SpeexBlockDecoder turns the blocks of one
connection back into 16 kHz mono 16-bit PCM through libspeex (ctypes).
Recogniser runs pocketsphinx's en-us model over one speaker's PCM, telling
interim hypotheses (at most every INTERIM_INTERVAL_S) and the end of each
utterance. Both are optional: without the library or the model the service
keeps the frames and recognises nothing (available() says why).
"""

import ctypes
import ctypes.util
import logging
import os
import time

log = logging.getLogger("meeting_service.speech")

SAMPLE_RATE = 16000
FRAME_SAMPLES = 320  # 20 ms of wideband speech
MAX_RECORD_BYTES = 127
INTERIM_INTERVAL_S = 0.3
# Speech kept from before the recogniser noticed it, for the final pass.
PREROLL_BYTES = SAMPLE_RATE * 2 * 6 // 10
MODEL_DIR = "/usr/share/pocketsphinx/model/en-us"
_SPEEX_MODEID_WB = 1
_SPEEX_SET_ENH = 0


class _SpeexBits(ctypes.Structure):
    _fields_ = [("chars", ctypes.c_char_p), ("nbBits", ctypes.c_int), ("charPtr", ctypes.c_int),
                ("bitPtr", ctypes.c_int), ("owner", ctypes.c_int), ("overflow", ctypes.c_int),
                ("buf_size", ctypes.c_int), ("reserved1", ctypes.c_int), ("reserved2", ctypes.c_void_p)]


_speex = None
_speex_error = None


def _load_speex():
    global _speex, _speex_error
    if _speex is not None or _speex_error is not None:
        return _speex
    name = ctypes.util.find_library("speex") or "libspeex.so.1"
    try:
        lib = ctypes.CDLL(name)
    except OSError as error:
        _speex_error = "libspeex: %s" % error
        return None
    lib.speex_lib_get_mode.restype = ctypes.c_void_p
    lib.speex_lib_get_mode.argtypes = [ctypes.c_int]
    lib.speex_decoder_init.restype = ctypes.c_void_p
    lib.speex_decoder_init.argtypes = [ctypes.c_void_p]
    lib.speex_decoder_destroy.argtypes = [ctypes.c_void_p]
    lib.speex_decoder_ctl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    lib.speex_bits_init.argtypes = [ctypes.POINTER(_SpeexBits)]
    lib.speex_bits_destroy.argtypes = [ctypes.POINTER(_SpeexBits)]
    lib.speex_bits_read_from.argtypes = [ctypes.POINTER(_SpeexBits), ctypes.c_char_p, ctypes.c_int]
    lib.speex_decode_int.argtypes = [ctypes.c_void_p, ctypes.POINTER(_SpeexBits), ctypes.POINTER(ctypes.c_int16)]
    lib.speex_decode_int.restype = ctypes.c_int
    _speex = lib
    return lib


class BlockError(ValueError):
    pass


def split_block(block):
    """The coded frames of one binary message; BlockError when it is not records."""
    frames = []
    at = 0
    while at < len(block):
        length = block[at]
        if length == 0 or length > MAX_RECORD_BYTES:
            raise BlockError("record length %d at byte %d" % (length, at))
        if at + 1 + length > len(block):
            raise BlockError("record of %d bytes cut at byte %d" % (length, len(block)))
        frames.append(bytes(block[at + 1:at + 1 + length]))
        at += 1 + length
    return frames


class SpeexBlockDecoder:
    """One connection's wideband decoder."""

    def __init__(self):
        lib = _load_speex()
        if lib is None:
            raise RuntimeError(_speex_error)
        self._lib = lib
        self._state = lib.speex_decoder_init(lib.speex_lib_get_mode(_SPEEX_MODEID_WB))
        enhance = ctypes.c_int(1)
        lib.speex_decoder_ctl(self._state, _SPEEX_SET_ENH, ctypes.byref(enhance))
        self._bits = _SpeexBits()
        lib.speex_bits_init(ctypes.byref(self._bits))
        self._out = (ctypes.c_int16 * FRAME_SAMPLES)()

    def decode(self, block):
        """PCM bytes of one block; an ill-formed block decodes to nothing."""
        try:
            frames = split_block(block)
        except BlockError as error:
            log.warning("speex block dropped: %s", error)
            return b""
        pcm = bytearray()
        for frame in frames:
            self._lib.speex_bits_read_from(ctypes.byref(self._bits), frame, len(frame))
            if self._lib.speex_decode_int(self._state, ctypes.byref(self._bits), self._out) != 0:
                continue
            pcm += bytes(self._out)
        return bytes(pcm)

    def close(self):
        if self._state:
            self._lib.speex_bits_destroy(ctypes.byref(self._bits))
            self._lib.speex_decoder_destroy(self._state)
            self._state = None

    def __del__(self):
        self.close()


_decoder_class = None
_recogniser_error = None
_MODEL_PATHS = {"-hmm": os.path.join(MODEL_DIR, "en-us"), "-lm": os.path.join(MODEL_DIR, "en-us.lm.bin"),
                "-dict": os.path.join(MODEL_DIR, "cmudict-en-us.dict")}


def available():
    """None when blocks can be decoded and recognised, else why not."""
    if _load_speex() is None:
        return _speex_error
    return _load_recogniser()


def _load_recogniser():
    global _decoder_class, _recogniser_error
    if _decoder_class is None and _recogniser_error is None:
        try:
            from pocketsphinx import Decoder
        except ImportError as error:
            _recogniser_error = "pocketsphinx: %s" % error
            return _recogniser_error
        missing = [p for p in _MODEL_PATHS.values() if not os.path.exists(p)]
        if missing:
            _recogniser_error = "pocketsphinx model missing: %s" % ", ".join(missing)
            return _recogniser_error
        _decoder_class = Decoder
    return _recogniser_error


_dictionary_words = None


def known_words(words):
    """The words of the list that the model's dictionary holds, lower case, once each."""
    global _dictionary_words
    if _dictionary_words is None:
        entries = set()
        with open(_MODEL_PATHS["-dict"], encoding="utf-8", errors="replace") as dictionary:
            for line in dictionary:
                entries.add(line.split(" ", 1)[0])
        _dictionary_words = entries
    kept = []
    for word in words:
        word = word.strip().lower()
        if word and word in _dictionary_words and word not in kept:
            kept.append(word)
    return kept


def _grammar_file(words):
    """A JSGF grammar of any sequence of the words, written once per vocabulary."""
    import hashlib
    import tempfile
    text = "#JSGF V1.0;\ngrammar words;\npublic <utterance> = <word>+;\n<word> = %s;\n" % " | ".join(words)
    name = "corandel-speech-%s.jsgf" % hashlib.sha1(text.encode("utf-8")).hexdigest()[:16]
    path = os.path.join(tempfile.gettempdir(), name)
    if not os.path.exists(path):
        partial = "%s.%d" % (path, os.getpid())
        with open(partial, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(partial, path)
    return path


class Recogniser:
    """pocketsphinx over one speaker's PCM, fed in pieces of any size.

    With a vocabulary (words the model's dictionary holds) it recognises any
    sequence of those words; without one, the model's general language model.

    feed() returns the events it caused, in order: ("interim", text) while an
    utterance goes on (a changed, non-empty hypothesis, at most one per
    interval of the monotonic clock) and ("final", text) when the recogniser's
    voice detection ends the utterance. Not thread-safe: one caller at a time.
    """

    def __init__(self, words=None, clock=time.monotonic):
        error = _load_recogniser()
        if error:
            raise RuntimeError(error)
        config = _decoder_class.default_config()
        config.set_string("-hmm", _MODEL_PATHS["-hmm"])
        config.set_string("-dict", _MODEL_PATHS["-dict"])
        vocabulary = known_words(words or [])
        if vocabulary:
            config.set_string("-jsgf", _grammar_file(vocabulary))
        else:
            config.set_string("-lm", _MODEL_PATHS["-lm"])
        config.set_string("-logfn", os.devnull)
        self._decoder = _decoder_class(config)
        self._clock = clock
        self._in_speech = False
        self._last_interim = ""
        self._last_interim_at = None
        self._preroll = b""
        self._utterance = bytearray()
        self._decoder.start_utt()

    def feed(self, pcm):
        events = []
        if not pcm:
            return events
        self._decoder.process_raw(pcm, False, False)
        in_speech = self._decoder.get_in_speech()
        if in_speech and not self._in_speech:
            self._last_interim = ""
            self._last_interim_at = None
            self._utterance = bytearray(self._preroll)
        if self._in_speech or in_speech:
            self._utterance += pcm
        self._preroll = (self._preroll + pcm)[-PREROLL_BYTES:]
        if not in_speech and self._in_speech:
            text = self._final_text()
            if text:
                events.append(("final", text))
        elif in_speech:
            now = self._clock()
            if self._last_interim_at is None or now - self._last_interim_at >= INTERIM_INTERVAL_S:
                text = self._text()
                if text and text != self._last_interim:
                    self._last_interim = text
                    self._last_interim_at = now
                    events.append(("interim", text))
        self._in_speech = in_speech
        return events

    def flush(self):
        """Ends the utterance under way (its speaker is gone); its final text or None."""
        if not self._in_speech:
            return None
        self._in_speech = False
        return self._final_text() or None

    def _final_text(self):
        # The live pass adapts its normalisation as it goes, which spoils the
        # first utterance; a second pass over the whole utterance does not.
        self._decoder.end_utt()
        self._decoder.start_utt()
        self._decoder.process_raw(bytes(self._utterance), False, True)
        self._decoder.end_utt()
        text = self._text()
        self._utterance = bytearray()
        self._decoder.start_utt()
        return text

    def _text(self):
        hyp = self._decoder.hyp()
        return hyp.hypstr.strip() if hyp is not None and hyp.hypstr else ""
