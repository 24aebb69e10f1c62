"""A private Janus config folder: ICE-lite on loopback (or in a private namespace), HTTP transport only,
echo test, nosip and videoroom plugins only."""

import os
import secrets

LIB_ROOT = "/usr/lib/x86_64-linux-gnu/janus"
ENABLED_PLUGINS = ("libjanus_echotest.so", "libjanus_nosip.so", "libjanus_videoroom.so")
ENABLED_TRANSPORTS = ("libjanus_http.so",)
LOOPBACK = "127.0.0.1"
SESSION_TIMEOUT_S = 60
NOSIP_RTP_PORT_RANGE = "20000-40000"


def _library_root():
    # Debian installs the modules under the multiarch triplet; fall back to a search.
    if os.path.isdir(LIB_ROOT):
        return LIB_ROOT
    for base in ("/usr/lib", "/usr/local/lib"):
        for entry in sorted(os.listdir(base)) if os.path.isdir(base) else []:
            candidate = os.path.join(base, entry, "janus")
            if os.path.isdir(os.path.join(candidate, "plugins")):
                return candidate
    return LIB_ROOT


def _modules(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder) if name.startswith("libjanus_") and name.endswith(".so"))


def _disable_list(folder, keep=()):
    return ",".join(name for name in _modules(folder) if name not in keep)


class JanusConfig:
    """Ports and secret of one Janus instance and the folder its config files were written to."""

    def __init__(self, folder, http_port, admin_port, admin_secret=None, bind_ip=LOOPBACK, enforce_list="lo"):
        """bind_ip: where the HTTP and admin API listen (and nosip's RTP side); enforce_list: ICE interfaces."""
        self.folder = folder
        self.bind_ip = bind_ip
        self.enforce_list = enforce_list
        self.http_port = http_port
        self.admin_port = admin_port
        self.admin_secret = admin_secret or secrets.token_hex(16)
        # Rooms are made only by whoever holds this key: fresh per instance, never a built-in one.
        self.videoroom_admin_key = secrets.token_hex(16)
        self.main_file = os.path.join(folder, "janus.jcfg")

    def write(self):
        os.makedirs(self.folder, exist_ok=True)
        root = _library_root()
        folders = {kind: os.path.join(root, kind) for kind in ("plugins", "transports", "events", "loggers")}
        files = {
            "janus.jcfg": self._main(folders),
            "janus.transport.http.jcfg": self._http(),
            "janus.plugin.echotest.jcfg": "general: {\n}\n",
            "janus.plugin.nosip.jcfg": 'general: {\n\tlocal_ip = "%s"\n\trtp_port_range = "%s"\n}\n'
                                       % (self.bind_ip, NOSIP_RTP_PORT_RANGE),
            # No rooms of its own: the signalling service creates one per room on its first publish.
            "janus.plugin.videoroom.jcfg": 'general: {\n\tadmin_key = "%s"\n\tstring_ids = false\n}\n'
                                           % self.videoroom_admin_key,
        }
        for name, text in files.items():
            with open(os.path.join(self.folder, name), "w") as out:
                out.write(text)
        return self

    def _main(self, folders):
        return "\n".join([
            "general: {",
            '\tconfigs_folder = "%s"' % self.folder,
            '\tplugins_folder = "%s"' % folders["plugins"],
            '\ttransports_folder = "%s"' % folders["transports"],
            '\tevents_folder = "%s"' % folders["events"],
            '\tloggers_folder = "%s"' % folders["loggers"],
            "\tdebug_level = 4",
            '\tadmin_secret = "%s"' % self.admin_secret,
            "\tsession_timeout = %d" % SESSION_TIMEOUT_S,
            '\tserver_name = "corandel-test-janus"',
            "}",
            "certificates: {",
            "}",
            "media: {",
            "\tipv6 = false",
            "}",
            "nat: {",
            "\tnice_debug = false",
            "\tice_lite = true",
            "\tice_tcp = true",
            "\tfull_trickle = false",
            '\tice_enforce_list = "%s"' % self.enforce_list,
            "}",
            "plugins: {",
            '\tdisable = "%s"' % _disable_list(folders["plugins"], ENABLED_PLUGINS),
            "}",
            "transports: {",
            '\tdisable = "%s"' % _disable_list(folders["transports"], ENABLED_TRANSPORTS),
            "}",
            "loggers: {",
            '\tdisable = "%s"' % _disable_list(folders["loggers"]),
            "}",
            "events: {",
            "\tbroadcast = false",
            '\tdisable = "%s"' % _disable_list(folders["events"]),
            "}",
            "",
        ])

    def _http(self):
        return "\n".join([
            "general: {",
            '\tjson = "compact"',
            '\tbase_path = "/janus"',
            "\thttp = true",
            '\tip = "%s"' % self.bind_ip,
            "\tport = %d" % self.http_port,
            "\thttps = false",
            "}",
            "admin: {",
            '\tadmin_base_path = "/admin"',
            "\tadmin_http = true",
            '\tadmin_ip = "%s"' % self.bind_ip,
            "\tadmin_port = %d" % self.admin_port,
            "\tadmin_https = false",
            "}",
            "cors: {",
            "}",
            "",
        ])
